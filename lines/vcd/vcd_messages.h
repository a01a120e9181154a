// How the VCD reader's messages show what they name: a token, a signal's path, a list of
// signals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lines::vcd {

// How many names a message lists before it says how many more there are.
constexpr std::size_t kListed = 8;

constexpr char kOutOfMemory[] = "out of memory";

// A token as it shows in a message: at most `limit` printable characters.
std::string shown(std::string_view text, std::size_t limit = 32);

// A signal's path in a message.
constexpr std::size_t kShownPath = 120;

std::string shown_path(std::string_view path);

// "a, b, c": the first kListed of `count` names, then how many more.
std::string listed(const std::vector<std::string>& names, std::size_t count);

}  // namespace lines::vcd
