#include "pc/memory.h"

namespace pc {

// A word whose second byte wraps: to offset 0 of the segment, or to the bottom of memory.
std::uint16_t Memory::read_word_wrapping(std::uint16_t segment, std::uint16_t offset) const {
  const std::uint8_t low = read_byte(linear(segment, offset));
  const std::uint8_t high = read_byte(linear(segment, static_cast<std::uint16_t>(offset + 1)));
  return static_cast<std::uint16_t>(high << 8 | low);
}

void Memory::write_word_wrapping(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  write_byte(linear(segment, offset), static_cast<std::uint8_t>(value));
  write_byte(linear(segment, static_cast<std::uint16_t>(offset + 1)),
             static_cast<std::uint8_t>(value >> 8));
}

}  // namespace pc
