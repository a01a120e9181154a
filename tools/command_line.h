// The tools' command lines, as users expect them: --help and --version, and a bad option or
// value named on standard error with its own line of the usage, status 2.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace qx_tools {

constexpr int kStatusUsage = 2;

// A text as an error shows it: its control codes escaped (\x1b), so that none acts on the
// terminal (a file's name may hold any).
inline std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// A value as an error shows it: quoted, its control codes escaped. (Appended piece by piece:
// GCC 12's sanitizer build warns of an overlap in "'" + text.)
inline std::string shown(std::string_view value) {
  std::string out = "'";
  out += printable(value);
  out += "'";
  return out;
}

// The line of `usage` that describes `option` ("  --seconds N  ..."), with its newline;
// empty when it has none.
inline std::string usage_line(std::string_view usage, std::string_view option) {
  const std::string start = "\n  " + std::string(option) + " ";
  const std::size_t at = usage.find(start);
  if (at == std::string_view::npos) return {};
  const std::size_t end = usage.find('\n', at + 1);
  return std::string(usage.substr(at + 1, end == std::string_view::npos ? end : end - at));
}

// A bad command line: `program: what` on standard error, then the usage's line for
// `option` (when it has one); status 2.
inline int refuse(const char* program, std::string_view usage, const std::string& what,
                  std::string_view option = {}) {
  std::fprintf(stderr, "%s: %s\n", program, printable(what).c_str());
  if (!option.empty()) std::fputs(usage_line(usage, option).c_str(), stderr);
  return kStatusUsage;
}

// Whether `text` is a number written in hexadecimal (0x10, -0X1p3), which the tools do not
// take: their numbers are decimal, as qx_read's settings and key tables have them (strtod
// alone would read 0x10 as sixteen).
inline bool hex_written(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  if (*text == '+' || *text == '-') ++text;
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// What a refusal of `text` adds when it is written in hexadecimal.
inline std::string decimal_hint(const char* text) {
  return hex_written(text) ? " (written in decimal)" : "";
}

// A decimal number from `low` to `high` (a plain one: no "inf", "nan" or hexadecimal).
inline bool number_between(const char* text, double low, double high, double& value) {
  if (hex_written(text)) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == 0 && errno == 0 && std::isfinite(value) && value >= low &&
         value <= high;
}

// A whole number from 0 to `high`, digits only.
inline bool whole_number(const char* text, unsigned long long high, unsigned long long& value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return *end == 0 && errno == 0 && value <= high;
}

// --help or --version on standard output; the status: 0, or 2 when it cannot be written,
// which one line on standard error says (as qx_read and qx_report say it).
inline int answer(const char* program, const char* text) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(errno));
  return kStatusUsage;
}

}  // namespace qx_tools
