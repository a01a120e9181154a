/*
 * Inserts each key in time order among those not yet read, so m_next stays valid, and reads by
 * advancing it without erasing.
 */
#include "pc/keyboard.h"

#include <algorithm>
#include <iterator>

namespace pc {

void Keyboard::press(Units at, std::uint8_t key) {
  const auto later =
      std::upper_bound(m_keys.begin() + static_cast<std::ptrdiff_t>(m_next), m_keys.end(), at,
                       [](Units time, const Key& other) { return time < other.at; });
  m_keys.insert(later, Key{at, key});
}

std::uint8_t Keyboard::read_key(Units now) {
  if (!has_key(now)) return 0;
  return m_keys[m_next++].code;
}

}  // namespace pc
