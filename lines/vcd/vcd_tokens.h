// The tokens of a VCD recording, read through one fixed buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lines/vcd/vcd_input.h"

namespace lines::vcd {

// What a byte of the file is to the tokenizer.
enum ByteClass : std::uint8_t { kWordByte, kSpaceByte, kNewlineByte, kNulByte };

inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const char c : {' ', '\t', '\r', '\v', '\f'})
    classes[static_cast<unsigned char>(c)] = kSpaceByte;
  classes['\n'] = kNewlineByte;
  classes[0] = kNulByte;
  return classes;
}();

struct Token {
  std::string_view text;  // valid until the next token is read
  std::uint64_t line = 0;
  bool last = false;  // the file's last bytes, with no space or newline after them
};

// Whitespace-separated tokens of a file, read through one fixed buffer. A token must be
// shorter than the buffer; one that is not, and a NUL byte, end the tokens with a fault.
class TokenReader {
 public:
  explicit TokenReader(std::size_t capacity)
      : m_input(capacity), m_buffer(new char[capacity]), m_capacity(capacity) {}

  void adopt(int fd) { m_input.adopt(fd); }
  bool start(const std::string& name) {
    return m_input.start(name) || fault_here(0, m_input.fault());
  }
  // False at the end of the file or on a fault (fault() is then set).
  bool next(Token& token);
  // Skips the rest of the line the last token was on; false when it runs on past `limit`
  // bytes or to the end of the file.
  bool skip_line(std::size_t limit);
  // The bytes read and not taken yet, for a reader that takes whole tokens from them itself
  // (VcdSource's common changes); none once a fault stands or the input has stopped. take()
  // moves past `count` of them, `newlines` of which were line feeds; line() is the line the
  // reader is on.
  std::string_view unread() const {
    if (!m_fault.empty() || m_input.stopped()) return {};
    return {m_buffer.get() + m_pos, m_len - m_pos};
  }
  void take(std::size_t count, std::uint64_t newlines) {
    m_pos += count;
    m_line += newlines;
  }
  std::uint64_t line() const { return m_line; }
  // After a false result: why, when it was no clean end; the line of the file it names (0:
  // none).
  const std::string& fault() const { return m_fault; }
  std::uint64_t fault_line() const { return m_fault_line; }
  // How much of the file has been taken so far, and its size (0 when it has none).
  std::uint64_t consumed() const {
    return m_input.compressed() ? m_input.taken() : m_input.taken() - (m_len - m_pos);
  }
  std::uint64_t size() const { return m_input.size(); }

 private:
  // Reads more bytes after the first m_len; false when none came.
  bool fill();
  bool fault_here(std::uint64_t line, const std::string& reason) {
    m_fault = reason;
    m_fault_line = line;
    return false;
  }

  Input m_input;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity;
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
  std::uint64_t m_line = 1;
  std::string m_fault;
  std::uint64_t m_fault_line = 0;
};

// Inline: the read of every value change goes through it. (Its place in the buffer is kept
// in locals while it scans, and put back before anything that reads more.)
inline bool TokenReader::next(Token& token) {
  if (!m_fault.empty()) return false;
  const char* const buffer = m_buffer.get();
  std::size_t pos = m_pos;
  for (;;) {
    const std::size_t len = m_len;
    while (pos < len) {
      const std::uint8_t kind = kByteClass[static_cast<unsigned char>(buffer[pos])];
      if (kind == kWordByte) break;
      if (kind == kNulByte) {
        m_pos = pos;
        return fault_here(m_line, "NUL byte");
      }
      if (kind == kNewlineByte) ++m_line;
      ++pos;
    }
    if (pos < len) break;
    m_pos = m_len = pos = 0;
    if (!fill()) return false;
  }
  token.line = m_line;
  token.last = false;
  std::size_t start = pos;
  for (;;) {
    const std::size_t len = m_len;
    while (pos < len && kByteClass[static_cast<unsigned char>(buffer[pos])] == kWordByte) ++pos;
    if (pos < len) break;
    // The token runs on past what has been read: move it to the front and read on.
    if (start > 0) {
      std::memmove(m_buffer.get(), buffer + start, len - start);
      m_len = len - start;
      pos = m_len;
      start = 0;
    } else if (len == m_capacity) {
      m_pos = pos;
      return fault_here(token.line, "token too long");
    }
    m_pos = pos;
    if (!fill()) {
      token.last = true;
      break;
    }
  }
  m_pos = pos;
  // (A token cut short by a stop is no token: the rest of it never came.)
  if (!m_fault.empty() || m_input.stopped()) return false;
  token.text = std::string_view(buffer + start, pos - start);
  return true;
}

}  // namespace lines::vcd
