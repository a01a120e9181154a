#include "lines/handset/table_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "lines/screen_characters.h"
#include "lines/unicode_text.h"

namespace lines {
namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr char kRunForms[] =
    "a run is a whole number of units (4) or a time (6ms, 2.24ms, 850us, 0.006s)";

// A decimal as the format writes one: digits, and a point and more digits after them
// (no sign, no exponent).
bool is_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '.' || ++i == text.size()) return false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i == text.size();
}

// The decimal `digits` times 10^exponent, correctly rounded (in any locale).
double decimal_value(std::string_view digits, int exponent) {
  std::string text(digits);
  if (exponent != 0) text += "e" + std::to_string(exponent);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A length: a decimal with s, ms or us after it, or a bare decimal (`bare`: its value as it is
// written). False when the text is neither.
bool parse_length(std::string_view text, double& seconds, bool& bare) {
  struct Suffix {
    const char* text;
    int exponent;
  };
  static constexpr Suffix kSuffixes[] = {{"ms", -3}, {"us", -6}, {"µs", -6}, {"s", 0}};
  for (const Suffix& suffix : kSuffixes) {
    const std::string_view end = suffix.text;
    if (text.size() > end.size() && text.ends_with(end)) {
      const std::string_view digits = text.substr(0, text.size() - end.size());
      if (!is_decimal(digits)) return false;
      seconds = decimal_value(digits, suffix.exponent);
      bare = false;
      return true;
    }
  }
  if (!is_decimal(text)) return false;
  seconds = decimal_value(text, 0);
  bare = true;
  return true;
}

// A word of the file as a message quotes it: its first 64 characters, the control codes and
// the bidirectional controls (which a terminal would act on) as escapes.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 64;
  std::string out = "'";
  std::size_t i = 0;
  for (std::size_t shown = 0; i < text.size() && shown < kShown; ++shown) {
    char32_t code = 0;
    std::size_t length = decode_utf8(text, i, code);
    if (length == 0) {
      code = static_cast<unsigned char>(text[i]);
      length = 1;
    }
    char escape[16] = {};
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
    } else if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
    }
    if (escape[0] != 0) {
      out += escape;
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += "'";
  if (i < text.size()) out += "...";
  return out;
}

std::string line_text(const std::string& name, int line, const std::string& what) {
  return name + ":" + std::to_string(line) + ": " + what;
}

// The tick counts a run of `ticks` accepts, inclusive: the whole counts strictly between its
// window's bounds.
struct Range {
  long low;
  long high;
  bool empty() const { return low > high; }
};

Range accepted(std::uint16_t ticks, double window_low, double window_high) {
  // A run is a 16-bit count: bounds past it (a window's factor of any size) accept all.
  const double low = std::min<double>(window_bound(ticks, window_low), 65536);
  const double high = std::min<double>(window_bound(ticks, window_high), 65536);
  return Range{std::max(0L, static_cast<long>(std::floor(low)) + 1),
               std::min(65535L, static_cast<long>(std::ceil(high)) - 1)};
}

// The frames an entry accepts: one range for each of its runs.
using Box = std::vector<Range>;

bool intersects(const Box& a, const Box& b) {
  for (std::size_t n = 0; n < a.size(); ++n) {
    if (std::max(a[n].low, b[n].low) > std::min(a[n].high, b[n].high)) return false;
  }
  return true;
}

// What is left of `box` when `cut` is taken out of it: boxes that do not overlap.
std::vector<Box> subtract(const Box& box, const Box& cut) {
  if (!intersects(box, cut)) return {box};
  std::vector<Box> left;
  Box rest = box;
  for (std::size_t n = 0; n < box.size(); ++n) {
    if (rest[n].low < cut[n].low) {
      Box below = rest;
      below[n].high = cut[n].low - 1;
      left.push_back(below);
      rest[n].low = cut[n].low;
    }
    if (rest[n].high > cut[n].high) {
      Box above = rest;
      above[n].low = cut[n].high + 1;
      left.push_back(above);
      rest[n].high = cut[n].high;
    }
  }
  return left;
}

Box box_of(const KeyTable& table, const TableKey& key) {
  Box box;
  for (const std::uint16_t ticks : key.ticks) {
    box.push_back(accepted(ticks, table.window_low, table.window_high));
  }
  return box;
}

// "key 'x' (line 9)", "keys 'x' (line 9) and 'y' (line 11)".
std::string keys_named(const KeyTable& table, const std::vector<std::size_t>& which) {
  std::string text = which.size() == 1 ? "key " : "keys ";
  for (std::size_t i = 0; i < which.size(); ++i) {
    if (i > 0) text += i + 1 == which.size() ? " and " : ", ";
    const TableKey& key = table.keys[which[i]];
    text += quoted(key.shown) + " (line " + std::to_string(key.line) + ")";
  }
  return text;
}

// The search for a frame that an entry accepts and the entries before it leave to it: the
// subtractions it may make in all, for a whole table. A real handset's table needs a handful;
// a table whose entries' windows overlap in many runs each could make the pieces left grow
// without bound, so past this the table is refused rather than checked for ever.
constexpr long kMatchingChecks = 100000;

// Whether some frame of `piece` is accepted by none of `cuts[from...]`: taken apart depth
// first, the first piece that every cut leaves ends the search. False with `exhausted` set
// once the checks run out.
bool frame_left(const Box& piece, const std::vector<const Box*>& cuts, std::size_t from,
                long& checks, bool& exhausted) {
  while (from < cuts.size() && !intersects(piece, *cuts[from])) ++from;
  if (from == cuts.size()) return true;
  if (--checks < 0) {
    exhausted = true;
    return false;
  }
  for (const Box& rest : subtract(piece, *cuts[from])) {
    if (frame_left(rest, cuts, from + 1, checks, exhausted)) return true;
    if (exhausted) return false;
  }
  return false;
}

// An entry that an earlier one (or several) leaves no frame to: the error; else the
// overlaps, as notices.
bool check_matching(KeyTable& table, std::string& error) {
  std::vector<Box> boxes;
  for (const TableKey& key : table.keys) boxes.push_back(box_of(table, key));
  long checks = kMatchingChecks;
  for (std::size_t k = 0; k < table.keys.size(); ++k) {
    const TableKey& key = table.keys[k];
    for (std::size_t n = 0; n < boxes[k].size(); ++n) {
      if (boxes[k][n].empty()) {
        error = line_text(table.name, key.line,
                          "key " + quoted(key.shown) + " can never match: the window of its run " +
                              std::to_string(n + 1) + " holds no tick count");
        return false;
      }
    }
    std::vector<const Box*> cuts;
    std::vector<std::size_t> before;
    for (std::size_t j = 0; j < k; ++j) {
      if (boxes[j].size() != boxes[k].size() || !intersects(boxes[j], boxes[k])) continue;
      before.push_back(j);
      cuts.push_back(&boxes[j]);
    }
    bool exhausted = false;
    if (!frame_left(boxes[k], cuts, 0, checks, exhausted)) {
      if (exhausted) {
        error = line_text(table.name, key.line,
                          "key " + quoted(key.shown) +
                              " overlaps the keys before it in too many ways to check that a "
                              "frame is left to it: let fewer keys' windows overlap");
        return false;
      }
      error = line_text(table.name, key.line,
                        "key " + quoted(key.shown) +
                            " can never match: " + keys_named(table, before) + ", before it, " +
                            (before.size() == 1 ? "accepts" : "accept") + " every frame it would");
      return false;
    }
    for (const std::size_t j : before) {
      table.notices.push_back(line_text(table.name, key.line,
                                        "key " + quoted(key.shown) + " overlaps " +
                                            keys_named(table, {j}) + ": a frame both accept is " +
                                            quoted(table.keys[j].shown) +
                                            " (the earlier entry wins)"));
    }
  }
  return true;
}

}  // namespace

std::string key_character_fault(std::string_view character, std::uint8_t& byte) {
  char32_t code = 0;
  if (character.empty() || decode_utf8(character, 0, code) != character.size()) {
    return quoted(character) + " is not one character";
  }
  if (!screen_byte_of(character, byte)) {
    return quoted(character) + " is no character of the PC's screen (code page 866)";
  }
  if (console_acts_on(byte)) {
    return quoted(character) +
           " stands for a control code that the screen acts on (it moves or rings), not a "
           "character it shows";
  }
  if (byte == 0xFF || byte == 0x20) return quoted(character) + " shows as a blank";
  return {};
}

namespace {

// One key line's character and runs, after "key"; false with `fault` set.
bool parse_key(const KeyTable& table, const std::vector<std::string_view>& words, TableKey& key,
               std::string& fault) {
  if (words.size() < 3) {
    fault = "a key is its character and its runs, as key 3 6 or key A 1 1 6ms";
    return false;
  }
  key.shown = std::string(words[1]);
  fault = key_character_fault(words[1], key.byte);
  if (!fault.empty()) return false;
  const std::string named = "key " + quoted(key.shown);
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string run = named + ", run " + std::to_string(i - 1);
    double seconds = 0;
    bool bare = false;
    if (!parse_length(words[i], seconds, bare) ||
        (bare && words[i].find('.') != std::string_view::npos)) {
      fault = run + ": " + quoted(words[i]) + " is no run: " + kRunForms;
      return false;
    }
    if (bare) seconds *= table.unit;
    if (seconds == 0) {
      fault = run + " is 0";
      return false;
    }
    if (program_ticks(seconds) == 0) {
      fault = run + " (" + time_text(seconds) + ") is shorter than the program's tick (0.02ms)";
      return false;
    }
    if (seconds >= kRunLimitSeconds) {
      fault = run + " (" + time_text(seconds) + ") is not shorter than the 8ms that end a frame";
      return false;
    }
    key.runs.push_back(seconds);
    key.ticks.push_back(program_ticks(seconds));
  }
  const int count = static_cast<int>(key.runs.size());
  if (count > kTableRunsMax) {
    fault = named + ": " + std::to_string(count) + " runs; a key has at most " +
            std::to_string(kTableRunsMax);
    return false;
  }
  if (count % 2 == 0) {
    fault = named + ": " + std::to_string(count) +
            " runs; a key's last run is low, so its runs are odd in number";
    return false;
  }
  return true;
}

// The words of a line up to a comment: blanks part them, and a word that begins with '#'
// begins a comment, but for a key's character.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    const std::string_view word = line.substr(i, end - i);
    const bool character = words.size() == 1 && words[0] == "key";
    if (word[0] == '#' && !character) break;
    words.push_back(word);
    i = end;
  }
  return words;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::uint16_t program_ticks(double seconds) {
  const double ticks = seconds / static_cast<double>(kProgramTickSeconds);
  return ticks >= 65535 ? 65535 : static_cast<std::uint16_t>(ticks);
}

float window_bound(std::uint16_t ticks, double factor) {
  return static_cast<float>(ticks * factor);
}

bool key_accepts(const KeyTable& table, const TableKey& key,
                 const std::vector<std::uint16_t>& runs) {
  // A run of 0 ticks ends the frame's list where it stands, as in the program.
  std::size_t count = 0;
  while (count < runs.size() && runs[count] != 0) ++count;
  if (count != key.ticks.size()) return false;
  for (std::size_t n = 0; n < count; ++n) {
    const auto run = static_cast<float>(runs[n]);
    if (!(run > window_bound(key.ticks[n], table.window_low) &&
          run < window_bound(key.ticks[n], table.window_high))) {
      return false;
    }
  }
  return true;
}

int match_key(const KeyTable& table, const std::vector<std::uint16_t>& runs) {
  for (std::size_t k = 0; k < table.keys.size(); ++k) {
    if (key_accepts(table, table.keys[k], runs)) return static_cast<int>(k);
  }
  return -1;
}

bool parse_key_table(std::string_view text, const std::string& name, KeyTable& table,
                     std::string& error) {
  table = KeyTable{};
  table.name = name;
  if (text.size() > kMaxFileBytes) {
    // (The text is read up to one byte past the limit: its size says no more than that.)
    error = name + ": more than the " + std::to_string(kMaxFileBytes) + " bytes a table may have";
    return false;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 0;
  int unit_line = 0;
  int window_line = 0;
  int first_key = 0;
  const auto refuse = [&](const std::string& what) {
    error = line_text(name, number, what);
    return false;
  };
  for (std::size_t at = 0; at < text.size() || number == 0;) {
    ++number;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return refuse("a NUL byte");
    if (!valid_utf8(line)) return refuse("not UTF-8 text");
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty()) continue;
    const std::string_view keyword = words[0];
    if (keyword == "unit") {
      if (unit_line != 0) {
        return refuse("a second unit (the first is line " + std::to_string(unit_line) + ")");
      }
      if (first_key != 0) {
        return refuse("the unit comes before the keys (the first is line " +
                      std::to_string(first_key) + ")");
      }
      bool bare = false;
      if (words.size() != 2 || !parse_length(words[1], table.unit, bare)) {
        return refuse("the unit is one length, as unit 0.0008343 (seconds) or unit 834.3us");
      }
      if (table.unit == 0) return refuse("the unit is 0");
      unit_line = number;
    } else if (keyword == "window") {
      if (window_line != 0) {
        return refuse("a second window (the first is line " + std::to_string(window_line) + ")");
      }
      if (first_key != 0) {
        return refuse("the window comes before the keys (the first is line " +
                      std::to_string(first_key) + ")");
      }
      if (words.size() != 3 || !is_decimal(words[1]) || !is_decimal(words[2])) {
        return refuse("the window is two factors, as window 0.8 1.1");
      }
      table.window_low = decimal_value(words[1], 0);
      table.window_high = decimal_value(words[2], 0);
      if (!(table.window_low > 0 && table.window_low < 1 && table.window_high > 1)) {
        return refuse("the window must hold 1: window LOW HIGH with 0 < LOW < 1 < HIGH");
      }
      window_line = number;
    } else if (keyword == "key") {
      if (unit_line == 0)
        return refuse("a key before the unit: the table begins with unit SECONDS");
      if (first_key == 0) first_key = number;
      if (static_cast<int>(table.keys.size()) == kTableKeysMax) {
        return refuse("more than " + std::to_string(kTableKeysMax) +
                      " keys: the program's table holds " + std::to_string(kTableKeysMax));
      }
      TableKey key;
      key.line = number;
      std::string fault;
      if (!parse_key(table, words, key, fault)) return refuse(fault);
      table.keys.push_back(std::move(key));
    } else {
      return refuse(quoted(keyword) +
                    " is no line of a table: a line is unit, window or key (or a # comment)");
    }
  }
  if (table.keys.empty()) {
    return refuse("the table has no key");
  }
  return check_matching(table, error);
}

bool read_table_text(const std::string& path, std::string& text, std::string& why) {
  text.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    why = std::strerror(errno);
    return false;
  }
  // One byte more than a table may have is enough to refuse it.
  text.resize(kMaxFileBytes + 1);
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  const int fault = errno;
  std::fclose(file);
  text.resize(got);
  if (failed) {
    why = std::strerror(fault);
    return false;
  }
  return true;
}

bool read_key_table(const std::string& path, KeyTable& table, std::string& error) {
  std::string text;
  std::string why;
  if (!read_table_text(path, text, why)) {
    error = path + ": cannot read: " + why;
    return false;
  }
  return parse_key_table(text, path, table, error);
}

std::string exact_decimal(double value) {
  // A double's decimal ends after at most 1074 digits behind the point.
  std::string text;
  for (int digits = 0; digits <= 1074; ++digits) {
    const int length = std::snprintf(nullptr, 0, "%.*f", digits, value);
    text.resize(static_cast<std::size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), "%.*f", digits, value);
    text.resize(static_cast<std::size_t>(length));
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    if (back == value) break;
  }
  return text;
}

std::string time_text(double seconds) {
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, seconds * 1000);
    if (std::strchr(text, 'e') == nullptr && decimal_value(text, -3) == seconds) {
      return std::string(text) + "ms";
    }
  }
  // No milliseconds read back the same: the seconds do.
  return exact_decimal(seconds) + "s";
}

std::string table_text(const std::vector<std::string>& heading, double unit, double window_low,
                       double window_high, const std::vector<WrittenKey>& keys) {
  std::string out;
  for (const std::string& line : heading) out += line.empty() ? "#\n" : "# " + line + "\n";
  out += "unit " + exact_decimal(unit) + "\n";
  if (window_low != kDefaultWindowLow || window_high != kDefaultWindowHigh) {
    out += "window " + exact_decimal(window_low) + " " + exact_decimal(window_high) + "\n";
  }
  for (const WrittenKey& key : keys) {
    std::string line = "key " + key.shown;
    for (const WrittenRun& run : key.runs) {
      line += ' ';
      line += run.units > 0 ? std::to_string(run.units) : time_text(run.seconds);
    }
    if (!key.comment.empty()) line += "  # " + key.comment;
    out += line + "\n";
  }
  return out;
}

}  // namespace lines
