// What a fuzz target does when a property fails: it says which, with what it saw, and aborts,
// so the fuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qx_fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

// Whether `text` has a line break or another control character.
inline bool has_control(const std::string& text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// A message shown to the user is one line: something, without a line break or another
// control character (one would move the cursor or change the terminal).
inline bool one_line(const std::string& text) {
  return !text.empty() && !has_control(text);
}

// `text` with its control bytes and everything past 200 bytes shown as escapes, for a report.
inline std::string escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < 200; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  if (text.size() > 200) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace qx_fuzz
