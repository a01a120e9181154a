#include "lines/sigrok/session_channel.h"

namespace lines {

bool choose_listed_channel(const SessionMetadata& metadata, const std::string& wanted, bool named,
                           unsigned& index, std::string& label, std::string& reason) {
  if (metadata.logic.empty()) {
    reason = kNoLogicChannels;
    return false;
  }
  std::string names;
  for (const auto& [channel, name] : metadata.logic) {
    if (!named || name == wanted) {
      index = channel;
      label = name;
      return true;
    }
    if (!names.empty()) names += ", ";
    names += name;
  }
  for (const std::string& analog : metadata.analog) {
    if (analog != wanted) continue;
    reason = "channel " + wanted + " is an analog channel; the line needs a logic one (logic " +
             "channels: " + names + ")";
    return false;
  }
  reason = "no channel named " + wanted + " (channels: " + names + ")";
  return false;
}

std::string chosen_channel_notice(const std::string& path, const SessionMetadata& metadata,
                                  bool named) {
  const auto& logic = metadata.logic;
  if (named || logic.size() < 2) return {};
  constexpr std::size_t kListed = 8;
  std::string notice = path + ": the line is " + logic.front().second +
                       ", the first of its logic channels; the " + "others: ";
  for (std::size_t i = 1; i < logic.size() && i <= kListed; ++i) {
    notice += (i > 1 ? ", " : "") + logic[i].second;
  }
  if (logic.size() - 1 > kListed) {
    notice += " and " + std::to_string(logic.size() - 1 - kListed) + " more";
  }
  return notice + " (name one after '#', as " + path + "#" + logic[1].second + ")";
}

}  // namespace lines
