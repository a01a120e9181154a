// A recording's path with the name of its line after '#': "capture.vcd#TXD".
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace lines {

// A file's name as a message shows it: control codes (a newline, an escape) as \xHH, all
// else as it is, so that the message stays one line and a UTF-8 name stays readable.
inline std::string printable_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
  }
  return out;
}

// Splits `path_and_name` into the path and the name after its last '#' (a '#' in a directory's
// name names nothing). A text that names an existing file as it stands is that file, '#' and
// all ("my#file.vcd"); its line may still be named after another '#' ("my#file.vcd#TXD").
// False with `error` set when a '#' has nothing after it; `what` is the kind of name
// ("signal", "channel").
inline bool split_named_path(const std::string& path_and_name, std::string& path, std::string& name,
                             bool& named, const char* what, std::string& error) {
  path = path_and_name;
  name.clear();
  const std::size_t hash = path_and_name.rfind('#');
  named = hash != std::string::npos && path_and_name.find('/', hash) == std::string::npos;
  struct stat info {};
  if (named && ::stat(path_and_name.c_str(), &info) == 0) named = false;
  if (!named) return true;
  path = path_and_name.substr(0, hash);
  name = path_and_name.substr(hash + 1);
  if (name.empty()) {
    error = printable_name(path) + ": no " + what + " name after '#'";
    return false;
  }
  return true;
}

}  // namespace lines
