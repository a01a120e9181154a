#include "lines/vcd_tokens.h"

#include <array>
#include <cstring>

namespace lines::vcd {
namespace {

// What a byte of the file is to the tokenizer.
enum ByteClass : std::uint8_t { kWordByte, kSpaceByte, kNewlineByte, kNulByte };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const char c : {' ', '\t', '\r', '\v', '\f'})
    classes[static_cast<unsigned char>(c)] = kSpaceByte;
  classes['\n'] = kNewlineByte;
  classes[0] = kNulByte;
  return classes;
}();

}  // namespace

bool TokenReader::fill() {
  // Callers make room first: a request for 0 bytes would pass for the file's end.
  const std::size_t got = m_input.read(m_buffer.get() + m_len, m_capacity - m_len);
  if (got == 0) {
    if (!m_input.fault().empty()) fault_here(0, m_input.fault());
    return false;
  }
  m_len += got;
  return true;
}

bool TokenReader::next(Token& token) {
  if (!m_fault.empty()) return false;
  char* const buffer = m_buffer.get();
  for (;;) {
    while (m_pos < m_len) {
      const std::uint8_t kind = kByteClass[static_cast<unsigned char>(buffer[m_pos])];
      if (kind == kWordByte) break;
      if (kind == kNulByte) return fault_here(m_line, "NUL byte");
      if (kind == kNewlineByte) ++m_line;
      ++m_pos;
    }
    if (m_pos < m_len) break;
    m_pos = m_len = 0;
    if (!fill()) return false;
  }
  token.line = m_line;
  token.last = false;
  std::size_t start = m_pos;
  for (;;) {
    while (m_pos < m_len && kByteClass[static_cast<unsigned char>(buffer[m_pos])] == kWordByte) {
      ++m_pos;
    }
    if (m_pos < m_len) break;
    // The token runs on past what has been read: move it to the front and read on.
    if (start > 0) {
      std::memmove(buffer, buffer + start, m_len - start);
      m_len -= start;
      m_pos = m_len;
      start = 0;
    } else if (m_len == m_capacity) {
      return fault_here(token.line, "token too long");
    }
    if (!fill()) {
      token.last = true;
      break;
    }
  }
  // (A token cut short by a stop is no token: the rest of it never came.)
  if (!m_fault.empty() || m_input.stopped()) return false;
  token.text = std::string_view(buffer + start, m_pos - start);
  return true;
}

bool TokenReader::skip_line(std::size_t limit) {
  for (std::size_t skipped = 0;; ++skipped) {
    if (m_pos == m_len) {
      m_pos = m_len = 0;
      if (!fill()) return false;
    }
    const char c = m_buffer[m_pos];
    if (c == 0) return fault_here(m_line, "NUL byte");
    // Tested before the byte is taken: with a limit of 3, a newline as fourth byte stays unread.
    if (skipped == limit) return false;
    ++m_pos;
    if (c == '\n') {
      ++m_line;
      return true;
    }
  }
}

}  // namespace lines::vcd
