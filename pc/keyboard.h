// The keyboard as the program sees it through the BIOS: a buffer of key bytes. Keys are
// scripted, each for a time; a key is waiting from its time on, and keys are read in the
// order of their times (keys for the same time in the order they were scripted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/units.h"

namespace pc {

class Keyboard {
 public:
  void press(Units at, std::uint8_t key);
  bool has_key(Units now) const { return m_next < m_keys.size() && m_keys[m_next].at <= now; }
  // The next waiting key, or 0 when none is waiting at `now`.
  std::uint8_t read_key(Units now);
  // The time of the next key not yet read (waiting or not); kNever when there is none.
  Units next_key_time() const { return m_next < m_keys.size() ? m_keys[m_next].at : kNever; }

 private:
  struct Key {
    Units at;
    std::uint8_t code;
  };
  std::vector<Key> m_keys;  // in time order; those before m_next have been read
  std::size_t m_next = 0;
};

}  // namespace pc
