/*
 * Forwards the program's output unchanged, noting on the way whether a frame was cut, which
 * error() later adds to the line's own message.
 */
#include "app/failed_line_report.h"

#include <cstdio>

#include "pc/pc.h"

namespace app {

void FailedLineReport::write(const std::uint8_t* bytes, std::size_t count) {
  // Text shown before the PC's clock reaches failed_at() does not count, even with failed()
  // already true; once set, the flag outlasts the buffer's release.
  if (!m_broke_in_frame && m_pc.line().failed() && m_pc.now() >= m_pc.line().failed_at() &&
      m_holdings != nullptr && m_holdings->block.load() != nullptr) {
    m_broke_in_frame = true;
  }
  m_screen.write(bytes, count);
}

std::string FailedLineReport::error() const {
  char at[64];
  std::snprintf(at, sizeof at, "%.6f s",
                static_cast<double>(m_pc.line().failed_at()) / pc::kUnitsPerSecond);
  std::string error = m_pc.line().error() + "; the line went idle at " + at;
  if (m_broke_in_frame) error += ", in the middle of a frame: the last text shown may be wrong";
  return error;
}

}  // namespace app
