#include "lines/vcd_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "lines/named_path.h"
#include "lines/stop_request.h"
#include "lines/vcd_timescale.h"

namespace lines {
namespace {

constexpr std::size_t kMinBufferBytes = 16;

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A token as it shows in an error message: at most 32 printable characters.
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 32;
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
    const char c = text[i];
    out += (c >= 0x21 && c <= 0x7e) ? c : '?';
  }
  if (text.size() > kShown) out += "...";
  return out;
}

struct Token {
  std::string_view text;  // valid until the next token is read
  std::uint64_t line = 0;
  bool too_long = false;  // longer than the buffer; `text` is empty
};

// Whitespace-separated tokens of a file, read through one fixed buffer.
class TokenReader {
 public:
  TokenReader(int fd, std::size_t capacity)
      : m_fd(fd), m_buffer(new char[capacity]), m_capacity(capacity) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      m_size = static_cast<std::uint64_t>(info.st_size);
    }
  }
  ~TokenReader() { ::close(m_fd); }
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;

  // False at the end of the file or after a read error (read_error() is then set).
  bool next(Token& token);
  const std::string& read_error() const { return m_read_error; }
  // Bytes taken from the file so far, and its size (0 when it has none, as a pipe).
  std::uint64_t consumed() const { return m_read_total - (m_len - m_pos); }
  std::uint64_t size() const { return m_size; }

 private:
  // Reads more bytes after the first m_len; false when none came.
  bool fill();

  int m_fd;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity;
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
  bool m_eof = false;
  bool m_stopped = false;  // the end came from a stop, in the middle of a read
  std::uint64_t m_line = 1;
  std::uint64_t m_read_total = 0;
  std::uint64_t m_size = 0;
  std::string m_read_error;
};

bool TokenReader::fill() {
  while (!m_eof) {
    // Once the run is asked to stop, a read that would wait (a FIFO that stalls) is not made.
    pollfd ready{m_fd, POLLIN, 0};
    if (stop_requested() && ::poll(&ready, 1, 0) == 0) {
      m_stopped = true;
      m_eof = true;
      break;
    }
    const ssize_t got = ::read(m_fd, m_buffer.get() + m_len, m_capacity - m_len);
    if (got > 0) {
      m_len += static_cast<std::size_t>(got);
      m_read_total += static_cast<std::uint64_t>(got);
      return true;
    }
    // A signal while the read blocks (a FIFO that stalls) ends the recording here when the
    // run was asked to stop; any other is retried.
    if (got < 0 && errno == EINTR && !stop_requested()) continue;
    m_stopped = got < 0 && errno == EINTR;
    if (got < 0 && !m_stopped) m_read_error = std::strerror(errno);
    m_eof = true;
  }
  return false;
}

bool TokenReader::next(Token& token) {
  char* const buffer = m_buffer.get();
  for (;;) {
    while (m_pos < m_len && is_space(buffer[m_pos])) {
      if (buffer[m_pos] == '\n') ++m_line;
      ++m_pos;
    }
    if (m_pos < m_len) break;
    m_pos = m_len = 0;
    if (!fill()) return false;
  }
  token.line = m_line;
  token.too_long = false;
  std::size_t start = m_pos;
  for (;;) {
    while (m_pos < m_len && !is_space(buffer[m_pos])) ++m_pos;
    if (m_pos < m_len) break;
    // The token runs on past what has been read: move it to the front and read on.
    if (start > 0) {
      std::memmove(buffer, buffer + start, m_len - start);
      m_len -= start;
      m_pos = m_len;
      start = 0;
    } else if (m_len == m_capacity) {
      token.too_long = true;
      m_pos = m_len = 0;
    }
    if (!fill()) break;
  }
  // (A token cut short by a stop is no token: the rest of it never came.)
  if (!m_read_error.empty() || m_stopped) return false;
  token.text =
      token.too_long ? std::string_view() : std::string_view(buffer + start, m_pos - start);
  return true;
}

struct Variable {
  std::string type;
  std::uint64_t width = 0;
  std::string id;
  std::string name;  // the reference, without a bit select
  std::string path;  // scopes and name, joined by '.'
};

bool is_bit_type(const std::string& type) {
  return type != "real" && type != "realtime" && type != "real_parameter" && type != "event" &&
         type != "string";
}

enum class Block { none, dumpvars, dumpall, dumpon, dumpoff };

class VcdSource final : public LineSource {
 public:
  VcdSource(std::string name, int fd, std::size_t buffer_bytes)
      : m_name(std::move(name)), m_tokens(fd, buffer_bytes) {}

  // Reads the declarations and picks the line's variable (`signal` when `named`, else the
  // first 1-bit one). False with error() set when the header is bad.
  bool read_header(const std::string& signal, bool named);

  TimeBase time_base() const override { return m_base; }
  LineStatus next(LineEvent& event) override;
  const std::string& error() const override { return m_error; }
  bool progress(std::uint64_t& done, std::uint64_t& total) const override {
    total = m_tokens.size();
    done = std::min(m_tokens.consumed(), total);
    return total != 0;
  }

 private:
  bool fail(std::uint64_t line, const std::string& reason);
  bool fail(const std::string& reason);
  bool read(Token& token);
  // Header: the next token, or a "truncated header" failure.
  bool header_token(Token& token);
  // Header: the words up to `$end`, or skipped when `words` is null.
  bool words_to_end(std::vector<std::string>* words);
  bool parse_timescale(const std::vector<std::string>& words, std::uint64_t line);
  bool parse_var(const std::vector<std::string>& words, std::uint64_t line);
  bool choose(const std::string& signal, bool named);

  LineStatus body_fail(std::uint64_t line, const std::string& reason);
  LineStatus finish(LineEvent& event);
  bool set_time(const Token& token);
  bool known(std::string_view id, const Token& token);
  bool keyword(const Token& token);
  // A vector or real change: `token` is its value, the identifier follows.
  bool vector_change(const Token& token, std::uint8_t& level, bool& changed);

  std::string m_name;
  TokenReader m_tokens;
  std::string m_error;
  std::uint64_t m_last_line = 1;

  TimeBase m_base;
  bool m_have_timescale = false;
  std::vector<std::string> m_scopes;
  std::vector<Variable> m_variables;

  std::string m_id;
  std::string m_signal;
  std::vector<std::string> m_others;  // sorted

  std::uint64_t m_time = 0;
  std::uint8_t m_level = 1;
  Block m_block = Block::none;
  std::uint64_t m_block_line = 0;
  bool m_failed = false;
  bool m_ended = false;
};

bool VcdSource::fail(std::uint64_t line, const std::string& reason) {
  m_error = m_name + ":" + std::to_string(line) + ": " + reason;
  m_failed = true;
  return false;
}

bool VcdSource::fail(const std::string& reason) {
  m_error = m_name + ": " + reason;
  m_failed = true;
  return false;
}

bool VcdSource::read(Token& token) {
  if (!m_tokens.next(token)) return false;
  m_last_line = token.line;
  return true;
}

bool VcdSource::header_token(Token& token) {
  if (read(token)) return true;
  if (!m_tokens.read_error().empty()) return fail("read error: " + m_tokens.read_error());
  return fail(m_last_line, "truncated header");
}

bool VcdSource::words_to_end(std::vector<std::string>* words) {
  Token token;
  for (;;) {
    if (!header_token(token)) return false;
    if (token.text == "$end") return true;
    if (words == nullptr) continue;
    if (token.too_long) return fail(token.line, "token too long");
    words->emplace_back(token.text);
  }
}

bool VcdSource::parse_timescale(const std::vector<std::string>& words, std::uint64_t line) {
  std::string text;
  std::string spaced;
  for (const std::string& word : words) {
    text += word;
    spaced += (spaced.empty() ? "" : " ") + word;
  }
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string number = text.substr(0, digits);
  const std::string unit = text.substr(digits);
  const std::uint64_t multiplier = number == "1"     ? 1
                                   : number == "10"  ? 10
                                   : number == "100" ? 100
                                                     : 0;
  for (const auto& [name, per_second] : kVcdUnits) {
    if (multiplier != 0 && unit == name) {
      m_base = TimeBase{multiplier, per_second};
      m_have_timescale = true;
      return true;
    }
  }
  return fail(line, "bad timescale '" + spaced + "'");
}

bool VcdSource::parse_var(const std::vector<std::string>& words, std::uint64_t line) {
  if (words.size() < 4) return fail(line, "bad $var");
  Variable variable;
  variable.type = words[0];
  const std::string& width = words[1];
  if (width.empty() || width.size() > 9 ||
      !std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(line, "bad $var width '" + shown(width) + "'");
  }
  variable.width = std::stoull(width);
  variable.id = words[2];
  variable.name = words[3].substr(0, words[3].find('['));
  for (const std::string& scope : m_scopes) variable.path += scope + ".";
  variable.path += variable.name;
  m_variables.push_back(std::move(variable));
  return true;
}

bool VcdSource::read_header(const std::string& signal, bool named) {
  Token token;
  for (;;) {
    if (!header_token(token)) return false;
    if (token.too_long) return fail(token.line, "token too long");
    const std::string_view word = token.text;
    const std::uint64_t line = token.line;
    std::vector<std::string> words;
    if (word == "$enddefinitions") {
      if (!words_to_end(nullptr)) return false;
      return choose(signal, named);
    } else if (word == "$timescale") {
      if (!words_to_end(&words) || !parse_timescale(words, line)) return false;
    } else if (word == "$scope") {
      if (!words_to_end(&words)) return false;
      m_scopes.push_back(words.empty() ? std::string() : words.back());
    } else if (word == "$upscope") {
      if (!words_to_end(nullptr)) return false;
      if (!m_scopes.empty()) m_scopes.pop_back();
    } else if (word == "$var") {
      if (!words_to_end(&words) || !parse_var(words, line)) return false;
    } else if (!word.empty() && word[0] == '$' && word != "$end") {
      // $date, $version, $comment and the like.
      if (!words_to_end(nullptr)) return false;
    } else {
      return fail(line, "unexpected '" + shown(word) + "' in the header");
    }
  }
}

bool VcdSource::choose(const std::string& signal, bool named) {
  if (!m_have_timescale) return fail("no $timescale");
  const Variable* chosen = nullptr;
  if (named) {
    for (const Variable& variable : m_variables) {
      if (variable.name != signal && variable.path != signal) continue;
      if (chosen != nullptr && chosen->id != variable.id) {
        return fail("more than one signal named " + signal);
      }
      if (chosen == nullptr) chosen = &variable;
    }
    if (chosen == nullptr) return fail("no signal named " + signal);
    if (chosen->width != 1 || !is_bit_type(chosen->type)) {
      return fail("signal " + signal + " is not a 1-bit signal");
    }
  } else {
    for (const Variable& variable : m_variables) {
      if (variable.width == 1 && is_bit_type(variable.type)) {
        chosen = &variable;
        break;
      }
    }
    if (chosen == nullptr) return fail("no 1-bit signal");
  }
  m_id = chosen->id;
  m_signal = chosen->name;
  for (const Variable& variable : m_variables) {
    if (variable.id != m_id) m_others.push_back(variable.id);
  }
  std::sort(m_others.begin(), m_others.end());
  m_others.erase(std::unique(m_others.begin(), m_others.end()), m_others.end());
  m_variables.clear();
  m_variables.shrink_to_fit();
  m_scopes.clear();
  return true;
}

LineStatus VcdSource::body_fail(std::uint64_t line, const std::string& reason) {
  fail(line, reason);
  return LineStatus::error;
}

LineStatus VcdSource::finish(LineEvent& event) {
  if (!m_tokens.read_error().empty()) {
    fail("read error: " + m_tokens.read_error());
    return LineStatus::error;
  }
  if (m_block != Block::none) return body_fail(m_block_line, "missing $end of the dump block");
  m_ended = true;
  event.time = m_time;
  event.level = m_level;
  return LineStatus::end;
}

bool VcdSource::set_time(const Token& token) {
  const std::string_view text = token.text;
  if (text.size() < 2) return fail(token.line, "bad time stamp '" + shown(text) + "'");
  std::uint64_t time = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) return fail(token.line, "bad time stamp '" + shown(text) + "'");
    if (time > (UINT64_MAX - digit) / 10) {
      return fail(token.line, "time stamp " + shown(text) + " does not fit in 64 bits");
    }
    time = time * 10 + digit;
  }
  if (time < m_time) {
    return fail(token.line,
                "time goes backwards (" + shown(text) + " after #" + std::to_string(m_time) + ")");
  }
  m_time = time;
  return true;
}

bool VcdSource::known(std::string_view id, const Token& token) {
  if (id.empty()) return fail(token.line, "value without identifier '" + shown(token.text) + "'");
  if (std::binary_search(m_others.begin(), m_others.end(), id, std::less<>())) return true;
  return fail(token.line, "unknown identifier '" + shown(id) + "'");
}

bool VcdSource::keyword(const Token& token) {
  const std::string_view word = token.text;
  Block block = Block::none;
  if (word == "$end") {
    if (m_block == Block::none) return fail(token.line, "unexpected $end");
    m_block = Block::none;
    return true;
  }
  if (word == "$comment") {
    const std::uint64_t line = token.line;
    Token inner;
    while (read(inner)) {
      if (inner.text == "$end") return true;
    }
    if (!m_tokens.read_error().empty()) return fail("read error: " + m_tokens.read_error());
    return fail(line, "missing $end of $comment");
  }
  if (word == "$dumpvars") block = Block::dumpvars;
  if (word == "$dumpall") block = Block::dumpall;
  if (word == "$dumpon") block = Block::dumpon;
  if (word == "$dumpoff") block = Block::dumpoff;
  if (block == Block::none || m_block != Block::none) {
    return fail(token.line, "unexpected '" + shown(word) + "'");
  }
  m_block = block;
  m_block_line = token.line;
  return true;
}

bool VcdSource::vector_change(const Token& token, std::uint8_t& level, bool& changed) {
  changed = false;
  const std::string_view text = token.text;
  const bool real = text[0] == 'r' || text[0] == 'R';
  // What a binary value means for a 1-bit line: 0, 1, wider, or x or z somewhere.
  bool has_x = false;
  bool has_z = false;
  bool all_x = true;
  bool wide = false;
  bool seen_one = false;
  if (!real) {
    if (text.size() < 2) return fail(token.line, "bad value '" + shown(text) + "'");
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      const bool x = c == 'x' || c == 'X';
      const bool z = c == 'z' || c == 'Z';
      if (c != '0' && c != '1' && !x && !z) {
        return fail(token.line, "bad value '" + shown(text) + "'");
      }
      has_x = has_x || x;
      has_z = has_z || z;
      all_x = all_x && x;
      if (seen_one) wide = true;
      if (c != '0') seen_one = true;
    }
  }
  // The value's text goes when the identifier is read; keep what a message needs.
  char value[40] = {};
  std::memcpy(value, text.data(), std::min<std::size_t>(text.size(), 33));
  const std::uint64_t line = token.line;
  Token id_token;
  if (!read(id_token)) {
    if (!m_tokens.read_error().empty()) return fail("read error: " + m_tokens.read_error());
    return fail(line, "value without identifier");
  }
  if (id_token.too_long) return fail(id_token.line, "token too long");
  if (id_token.text != m_id) return known(id_token.text, id_token);
  if (real) return fail(line, "real value on signal " + m_signal);
  if (has_x || has_z) {
    if (m_block == Block::dumpoff && all_x) return true;
    return fail(line, std::string(has_x ? "x" : "z") + " on signal " + m_signal);
  }
  if (wide) return fail(line, "value " + shown(value) + " too wide for signal " + m_signal);
  level = seen_one ? 1 : 0;
  changed = true;
  return true;
}

LineStatus VcdSource::next(LineEvent& event) {
  if (m_failed) return LineStatus::error;
  if (m_ended) {
    event.time = m_time;
    event.level = m_level;
    return LineStatus::end;
  }
  Token token;
  for (;;) {
    if (!read(token)) return finish(event);
    if (token.too_long) return body_fail(token.line, "token too long");
    const std::string_view text = token.text;
    std::uint8_t level = 0;
    switch (text[0]) {
      case '#':
        if (!set_time(token)) return LineStatus::error;
        continue;
      case '0':
      case '1':
        if (text.substr(1) != m_id) {
          if (!known(text.substr(1), token)) return LineStatus::error;
          continue;
        }
        level = text[0] == '1' ? 1 : 0;
        break;
      case 'x':
      case 'X':
      case 'z':
      case 'Z':
        if (text.substr(1) != m_id) {
          if (!known(text.substr(1), token)) return LineStatus::error;
          continue;
        }
        if (m_block == Block::dumpoff && (text[0] == 'x' || text[0] == 'X')) continue;
        return body_fail(token.line, std::string(text[0] == 'x' || text[0] == 'X' ? "x" : "z") +
                                         " on signal " + m_signal);
      case 'b':
      case 'B':
      case 'r':
      case 'R': {
        bool changed = false;
        if (!vector_change(token, level, changed)) return LineStatus::error;
        if (!changed) continue;
        break;
      }
      case '$':
        if (!keyword(token)) return LineStatus::error;
        continue;
      default:
        return body_fail(token.line, "unexpected '" + shown(text) + "'");
    }
    if (level == m_level) continue;
    m_level = level;
    event.time = m_time;
    event.level = level;
    return LineStatus::change;
  }
}

}  // namespace

std::unique_ptr<LineSource> open_vcd(const std::string& path_and_signal, std::string& error,
                                     std::size_t buffer_bytes) {
  std::string path;
  std::string signal;
  bool named = false;
  if (!split_named_path(path_and_signal, path, signal, named, "signal", error)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  auto source = std::make_unique<VcdSource>(path, fd, std::max(buffer_bytes, kMinBufferBytes));
  if (!source->read_header(signal, named)) {
    error = source->error();
    return nullptr;
  }
  return source;
}

}  // namespace lines
