/*
 * Presses the end key once both its delay and the line's end are known, whichever of the two comes
 * first.
 */
#include "pc/key_feed.h"

namespace pc {

void KeyFeed::press_after_line_end(Units delay, std::uint8_t key) {
  m_end_key_set = true;
  m_end_key_delay = delay;
  m_end_key = key;
  if (m_line_ended) m_keyboard.press(m_line_end + delay, key);
}

void KeyFeed::line_ended(Units at) {
  m_line_ended = true;
  m_line_end = at;
  if (m_end_key_set) m_keyboard.press(at + m_end_key_delay, m_end_key);
}

}  // namespace pc
