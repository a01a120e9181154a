/*
 * Refills the token buffer from the input and skips whole lines in it, keeping the line count in
 * step.
 */
#include "lines/vcd/vcd_tokens.h"

#include <cstring>

namespace lines::vcd {

bool TokenReader::fill() {
  const std::size_t got = m_input.read(m_buffer.get() + m_len, m_capacity - m_len);
  if (got == 0) {
    if (!m_input.fault().empty()) fault_here(0, m_input.fault());
    return false;
  }
  m_len += got;
  return true;
}

bool TokenReader::skip_line(std::size_t limit) {
  for (std::size_t skipped = 0;; ++skipped) {
    if (m_pos == m_len) {
      // Emptying the buffer first leaves fill() room, so a read of 0 bytes means no more input.
      m_pos = m_len = 0;
      if (!fill()) return false;
    }
    const char c = m_buffer[m_pos];
    if (c == 0) return fault_here(m_line, "NUL byte");
    if (skipped == limit) return false;
    ++m_pos;
    if (c == '\n') {
      ++m_line;
      return true;
    }
  }
}

}  // namespace lines::vcd
