// The body of a VCD recording: its time stamps, keywords and value changes, read as the
// line's changes.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "lines/vcd/vcd_reader.h"
#include "lines/vcd/vcd_timescale.h"

namespace lines::vcd {
namespace {

// The value each character stands for, worked out at compile time. Characters not listed keep the
// enumeration's zero value, which has to be Value::none for the callers to reject them.
constexpr std::array<Value, 256> kValues = [] {
  std::array<Value, 256> values{};
  for (const char c : {'0', 'L', 'l'}) values[static_cast<unsigned char>(c)] = Value::zero;
  for (const char c : {'1', 'H', 'h'}) values[static_cast<unsigned char>(c)] = Value::one;
  for (const char c : {'x', 'X', 'u', 'U', 'w', 'W', '-'}) {
    values[static_cast<unsigned char>(c)] = Value::unknown;
  }
  for (const char c : {'z', 'Z'}) values[static_cast<unsigned char>(c)] = Value::high_impedance;
  return values;
}();

Value value_of(char c) {
  // The cast keeps bytes above 127 from becoming negative indexes.
  return kValues[static_cast<unsigned char>(c)];
}

// A value that is no level, as a message names it.
std::string unknown_name(char c) {
  // Both cases of a letter give one spelling in messages: x and z small, U and W capital.
  if (c == 'X' || c == 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
  if (c == 'u' || c == 'w') return std::string(1, static_cast<char>(c - 'a' + 'A'));
  return std::string(1, c);
}

}  // namespace

// False means either the end of the tokens or a fault in them; callers tell the two apart by
// m_failed. The line is kept so that an error at the end of the file can still name one.
bool VcdSource::read(Token& token) {
  if (!m_tokens.next(token)) {
    if (!m_tokens.fault().empty()) fail_tokens();
    return false;
  }
  m_last_line = token.line;
  return true;
}

LineStatus VcdSource::body_fail(std::uint64_t line, const std::string& reason) {
  fail(line, reason);
  return LineStatus::error;
}

// Levels seen are kept as bits, 1 for a zero and 2 for a one, so 3 means that a signal has had
// both. If the line has not, the notice names signals that have, as likelier choices. The count
// goes on past kListed, while the list of paths stops there.
void VcdSource::note_never_changing() {
  constexpr std::uint8_t kBoth = 3;
  if (!m_watch_others || m_line_levels == kBoth) return;
  std::vector<std::string> paths;
  std::size_t count = 0;
  const Variable* example = nullptr;
  for (std::size_t i = 0; i < m_others.size(); ++i) {
    if (m_other_levels[i] != kBoth || m_other_variables[i] == kNoVariable) continue;
    const Variable& variable = m_variables[m_other_variables[i]];
    if (example == nullptr) example = &variable;
    if (++count <= kListed) paths.push_back(path_of(variable));
  }
  if (count == 0) return;
  m_notices.push_back(m_name + ": the line, " + m_signal + ", never changed, but " +
                      listed(paths, count) + (count == 1 ? " did" : " did (") +
                      (count == 1 ? ": replay it as " : "replay one as ") + m_name + "#" +
                      shown_path(example->name) + (count == 1 ? "" : ")"));
}

LineStatus VcdSource::finish(LineEvent& event) {
  // A $dumpvars or $dumpall block has to be closed by the end, while an open $dumpon or $dumpoff
  // is accepted, as in keyword().
  if (m_block == Block::dumpvars || m_block == Block::dumpall) {
    return body_fail(m_block_line, "missing $end of the dump block");
  }
  m_ended = true;
  note_never_changing();
  event.time = m_time;
  event.level = m_level;
  return LineStatus::end;
}

bool VcdSource::set_time(const Token& token) {
  const std::string_view text = token.text;
  if (text.size() < 2) return fail(token.line, "bad time stamp '" + shown(text) + "'");
  std::uint64_t time = 0;
  // Up to 19 digits always fit in 64 bits: only a longer stamp is checked digit by digit.
  constexpr std::size_t kAlwaysFits = 19;
  const bool checked = text.size() - 1 > kAlwaysFits;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // A character below '0' wraps round to a huge unsigned number, so the one comparison with 9
    // rejects both sides.
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) return fail(token.line, "bad time stamp '" + shown(text) + "'");
    // Tests before multiplying, so that nothing wraps. With 1844674407370955161 read so far, a 5
    // gives exactly the largest 64-bit value and passes, while a 6 lowers the limit to
    // 1844674407370955160 and fails.
    if (checked && time > (UINT64_MAX - digit) / 10) {
      return fail(token.line, "time stamp " + shown(text) + " does not fit in 64 bits");
    }
    time = time * 10 + digit;
  }
  // An equal stamp is accepted: several changes may share one time.
  if (time < m_time) {
    return fail(token.line,
                "time goes backwards (" + shown(text) + " after #" + std::to_string(m_time) + ")");
  }
  if (time > m_latest_time) {
    return fail(token.line, "time stamp " + shown(text) + " is past " +
                                std::to_string(kLatestRecordedSecond) +
                                " s, the latest time the emulated PC can reach");
  }
  m_time = time;
  return true;
}

// Checks a change on a signal that is not the line: its identifier must be one the header
// declared. The value itself is dropped, except that levels are noted for note_never_changing()
// when the others are watched.
bool VcdSource::other(std::string_view id, Value value, const Token& token) {
  if (id.empty()) return fail(token.line, "value without identifier '" + shown(token.text) + "'");
  // m_others is sorted and without duplicates, as choose() leaves it, and the position found is
  // also the index into m_other_levels.
  const auto at = std::lower_bound(m_others.begin(), m_others.end(), id, std::less<>());
  if (at == m_others.end() || *at != id) {
    return fail(token.line, "unknown identifier '" + shown(id) + "'");
  }
  if (m_watch_others && (value == Value::zero || value == Value::one)) {
    m_other_levels[static_cast<std::size_t>(at - m_others.begin())] |=
        static_cast<std::uint8_t>(value == Value::one ? 2 : 1);
  }
  return true;
}

bool VcdSource::keyword(const Token& token) {
  const std::string_view word = token.text;
  if (word == "$end") {
    if (m_block == Block::none) return fail(token.line, "unexpected $end");
    m_block = Block::none;
    return true;
  }
  if (word == "$comment") {
    const std::uint64_t line = token.line;
    Token inner;
    // Skips words up to $end without touching m_block, so a comment may stand inside a dump block.
    while (read(inner)) {
      if (inner.text == "$end") return true;
    }
    if (m_failed) return false;
    return fail(line, "missing $end of $comment");
  }
  Block block = Block::none;
  if (word == "$dumpvars") block = Block::dumpvars;
  if (word == "$dumpall") block = Block::dumpall;
  if (word == "$dumpon") block = Block::dumpon;
  if (word == "$dumpoff") block = Block::dumpoff;
  // A $dumpoff or $dumpon still open is one written without its $end.
  if (block == Block::none || m_block == Block::dumpvars || m_block == Block::dumpall) {
    return fail(token.line, "unexpected '" + shown(word) + "'");
  }
  // Set by the keyword and not undone by $end: the line counts as not dumped until a $dumpon
  // comes.
  if (block == Block::dumpoff) m_dumping = false;
  if (block == Block::dumpon) m_dumping = true;
  m_block = block;
  m_block_line = token.line;
  return true;
}

bool VcdSource::unknown_on_line(char c, std::uint64_t line) {
  // Before its first level the line is idle; while dumping is off it keeps its level.
  if (!m_had_level || !m_dumping) return true;
  return fail(line, unknown_name(c) + " on signal " + m_signal);
}

bool VcdSource::string_change(const Token& token) {
  const std::uint64_t line = token.line;
  Token id_token;
  if (!read(id_token)) {
    if (m_failed) return false;
    return fail(line, "value without identifier");
  }
  // Value::none keeps a string from counting as a level of the other signal.
  if (id_token.text != m_id) return other(id_token.text, Value::none, id_token);
  return fail(line, "string value on signal " + m_signal);
}

void VcdSource::released(std::uint64_t line) {
  if (m_said_released) return;
  m_said_released = true;
  m_notices.push_back(m_name + ":" + std::to_string(line) + ": z on signal " + m_signal +
                      ", read as 1: the parallel port's input has a pull-up, so a released "
                      "line reads high (this and every later z)");
}

// Reads a value and the identifier in the token after it. True with changed false means that there
// is nothing to apply to the line: the value was another signal's, or one that unknown_on_line()
// passes over.
bool VcdSource::vector_change(const Token& token, std::uint8_t& level, bool& changed) {
  changed = false;
  const std::string_view text = token.text;
  const bool real = text[0] == 'r' || text[0] == 'R';
  // What a binary value means for a 1-bit line: a level, wider, or no level (its first
  // such character).
  char unknown = 0;
  bool wide = false;
  bool seen_one = false;
  bool all_z = true;  // every character z (a released line: "bz")
  if (!real) {
    if (text.size() < 2) return fail(token.line, "bad value '" + shown(text) + "'");
    for (std::size_t i = 1; i < text.size(); ++i) {
      const Value value = value_of(text[i]);
      if (value == Value::none) return fail(token.line, "bad value '" + shown(text) + "'");
      if (unknown == 0 && value != Value::zero && value != Value::one) unknown = text[i];
      if (value != Value::high_impedance) all_z = false;
      // Wide means that some digit follows a 1, so leading zeros do no harm: b0001 is a plain 1,
      // while b10 needs two bits.
      if (seen_one) wide = true;
      if (value != Value::zero) seen_one = true;
    }
  }
  const Value as_level = real || unknown != 0 || wide ? Value::none
                         : seen_one                   ? Value::one
                                                      : Value::zero;
  // The value's text goes when the identifier is read; keep what a message needs.
  char value[40] = {};
  // At most 33 of the 40 bytes are filled and the rest are zero, so the copy stays terminated.
  std::memcpy(value, text.data(), std::min<std::size_t>(text.size(), 33));
  const std::uint64_t line = token.line;
  Token id_token;
  if (!read(id_token)) {
    if (m_failed) return false;
    return fail(line, "value without identifier");
  }
  if (id_token.text != m_id) return other(id_token.text, as_level, id_token);
  if (real) return fail(line, "real value on signal " + m_signal);
  // Comes before the test of unknown, since a z sets that too. A z before the first level or while
  // dumping is off falls through to unknown_on_line(), which ignores it.
  if (all_z && m_had_level && m_dumping) {
    released(line);
    level = 1;
    changed = true;
    return true;
  }
  if (unknown != 0) return unknown_on_line(unknown, line);
  if (wide) return fail(line, "value " + shown(value) + " too wide for signal " + m_signal);
  level = seen_one ? 1 : 0;
  changed = true;
  return true;
}

// Whether the file's last token looks like one whose writing was broken off, so that read_change()
// can end the recording there instead of failing.
bool VcdSource::cut_short(std::string_view text) const {
  if (text[0] == '#') {
    std::uint64_t time = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
      if (digit > 9 || time > (UINT64_MAX - digit) / 10) return true;
      time = time * 10 + digit;
    }
    // A stamp that lost its last digits reads as an earlier time: after #1500, a final #15 is
    // taken as cut.
    return text.size() < 2 || time < m_time;
  }
  if (value_of(text[0]) == Value::none || text[0] == 'b' || text[0] == 'B' || text[0] == 'r' ||
      text[0] == 'R') {
    return false;
  }
  const std::string_view id = text.substr(1);
  // An identifier that no variable has, the empty one included, is taken as the beginning of a
  // longer one.
  return id != m_id && !std::binary_search(m_others.begin(), m_others.end(), id, std::less<>());
}

// Takes one token straight from the buffer: returns 1 for a time stamp, 2 for a 0 or 1 on the line
// (put in level), and 0 for anything else. With 0 nothing has been consumed, so the general way
// reads the same bytes again and reports what is wrong.
int VcdSource::take_common(std::uint8_t& level) {
  const std::string_view rest = m_tokens.unread();
  const std::size_t size = rest.size();
  std::size_t at = 0;
  std::uint64_t newlines = 0;
  while (at < size) {
    const std::uint8_t kind = kByteClass[static_cast<unsigned char>(rest[at])];
    if (kind == kNewlineByte) {
      ++newlines;
    } else if (kind != kSpaceByte) {
      break;
    }
    ++at;
  }
  if (at == size) return 0;
  const char first = rest[at];
  std::size_t end = at + 1;
  // Whole: a separator after it in the buffer (a token at the buffer's end, or the file's,
  // goes the general way).
  const auto whole = [&] {
    return end < size && kByteClass[static_cast<unsigned char>(rest[end])] != kWordByte &&
           kByteClass[static_cast<unsigned char>(rest[end])] != kNulByte;
  };
  if (first == '#') {
    // Up to 19 digits, which always fit; a stamp that goes back, goes past the latest time or
    // is no number goes the general way, which says why.
    std::uint64_t time = 0;
    // The '#' is at `at`, so end - at runs from 1 to 19 as digits are read. A twentieth digit is
    // left unread, and whole() then turns the stamp down.
    while (end < size && end - at <= 19) {
      const unsigned digit = static_cast<unsigned char>(rest[end]) - '0';
      if (digit > 9) break;
      time = time * 10 + digit;
      ++end;
    }
    if (end == at + 1 || !whole() || time < m_time || time > m_latest_time) return 0;
    m_tokens.take(end, newlines);
    // Read after take(), which is given the newlines passed before the token.
    m_last_line = m_tokens.line();
    m_time = time;
    return 1;
  }
  if (first != '0' && first != '1') return 0;
  while (end < size && kByteClass[static_cast<unsigned char>(rest[end])] == kWordByte) ++end;
  if (!whole() || !is_line_id(rest.substr(at + 1, end - at - 1))) return 0;
  m_tokens.take(end, newlines);
  m_last_line = m_tokens.line();
  level = first == '1' ? 1 : 0;
  return 2;
}

// Works through tokens until the line's level really changes, the recording ends or something
// fails. In the switch, continue goes on to the next token, and break leads to the common end of
// the loop with a new level for the line.
LineStatus VcdSource::read_change(LineEvent& event) {
  Token token;
  for (;;) {
    // Most of a recording's body: its time stamps and the line's 0s and 1s, taken at once.
    std::uint8_t level = 0;
    const int common = take_common(level);
    if (common == 1) continue;
    if (common == 2) {
      m_had_level = true;
      // Noted before the comparison below, so that a first level equal to the one already held
      // still counts as seen, though it makes no event.
      m_line_levels |= static_cast<std::uint8_t>(level != 0 ? 2 : 1);
      if (level == m_level) continue;
      m_level = level;
      event.time = m_time;
      event.level = level;
      return LineStatus::change;
    }
    if (!read(token)) return m_failed ? LineStatus::error : finish(event);
    const std::string_view text = token.text;
    // Has to come before the switch, where a broken last token would be an error.
    if (token.last && cut_short(text)) return finish(event);
    switch (text[0]) {
      case '#':
        if (!set_time(token)) return LineStatus::error;
        continue;
      case '$':
        if (!keyword(token)) return LineStatus::error;
        continue;
      case 's':
      case 'S':
        // GTKWave's string value (an enumeration's name, from FST): skipped on other signals.
        if (!string_change(token)) return LineStatus::error;
        continue;
      case 'b':
      case 'B':
      case 'r':
      case 'R': {
        bool changed = false;
        if (!vector_change(token, level, changed)) return LineStatus::error;
        if (!changed) continue;
        break;
      }
      default: {
        const Value value = value_of(text[0]);
        if (value == Value::none) return body_fail(token.line, "unexpected '" + shown(text) + "'");
        if (!is_line_id(text.substr(1))) {
          if (!other(text.substr(1), value, token)) return LineStatus::error;
          continue;
        }
        if (value == Value::high_impedance && m_had_level && m_dumping) {
          released(token.line);
          level = 1;
          break;
        }
        if (value != Value::zero && value != Value::one) {
          if (!unknown_on_line(text[0], token.line)) return LineStatus::error;
          continue;
        }
        level = value == Value::one ? 1 : 0;
        break;
      }
    }
    m_had_level = true;
    m_line_levels |= static_cast<std::uint8_t>(level != 0 ? 2 : 1);
    if (level == m_level) continue;
    m_level = level;
    event.time = m_time;
    event.level = level;
    return LineStatus::change;
  }
}

LineStatus VcdSource::next(LineEvent& event) {
  // Errors and the end both last: further calls give the same status again and read nothing more.
  if (m_failed) return LineStatus::error;
  if (m_ended) {
    event.time = m_time;
    event.level = m_level;
    return LineStatus::end;
  }
  // An exception, such as memory running out, becomes an error status and does not reach the
  // caller.
  try {
    return read_change(event);
  } catch (const std::exception& exception) {
    fail_on_exception(&exception);
  } catch (...) {
    fail_on_exception(nullptr);
  }
  return LineStatus::error;
}

}  // namespace lines::vcd
