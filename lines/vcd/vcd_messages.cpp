/*
 * Turns text from a recording into short printable ASCII for messages, with a signal list built
 * from paths that are each cut to length first.
 */
#include "lines/vcd/vcd_messages.h"

namespace lines::vcd {

std::string shown(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const char c = text[i];
    out += (c >= 0x20 && c <= 0x7e) ? c : '?';
  }
  if (text.size() > limit) out += "...";
  return out;
}

std::string shown_path(std::string_view path) {
  return shown(path, kShownPath);
}

std::string listed(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kListed; ++i) {
    if (i > 0) out += ", ";
    out += shown_path(names[i]);
  }
  // A count of 10 ends the list with " and 2 more".
  if (count > kListed) out += " and " + std::to_string(count - kListed) + " more";
  return out;
}

}  // namespace lines::vcd
