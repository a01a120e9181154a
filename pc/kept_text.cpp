#include "pc/kept_text.h"

#include <unistd.h>

#include <cerrno>

namespace pc {

void KeptText::keep(int fd, const std::uint8_t* text, const std::uint16_t* count,
                    std::uint16_t line_length) {
  m_fd = line_length > 0 ? fd : -1;
  m_text = text;
  m_count = count;
  m_line = line_length;
  m_written = 0;
  m_last = 0;
}

bool KeptText::write_new() {
  if (m_fd < 0) return false;
  const std::size_t count = *m_count;
  if (count == 0 || (count == m_written && m_text[count - 1] == m_last)) return true;
  // From the last byte written (a frame that matches no key replaces it with its closing
  // parenthesis), with the CR LF before it when it begins a line.
  const std::size_t from = m_written > 0 && m_written <= count ? m_written - 1 : 0;
  const bool line_break_first = from > 0 && from % m_line == 0;
  off_t offset = static_cast<off_t>(from + 2 * (from / m_line) - (line_break_first ? 2 : 0));
  m_chunk.clear();
  if (line_break_first) m_chunk += "\r\n";
  for (std::size_t i = from; i < count; ++i) {
    if (i > from && i % m_line == 0) m_chunk += "\r\n";
    m_chunk += static_cast<char>(m_text[i]);
  }
  for (std::size_t done = 0; done < m_chunk.size();) {
    const ssize_t wrote = ::pwrite(m_fd, m_chunk.data() + done, m_chunk.size() - done, offset);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      m_fd = -1;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  m_written = count;
  m_last = m_text[count - 1];
  return true;
}

}  // namespace pc
