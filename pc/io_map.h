// The PC's I/O map: which chip answers at which port.
//
//   20h-21h           8259 interrupt controller  (A0 = port bit 0)
//   40h-43h           8253 interval timer        (A1 A0 = port bits 1-0)
//   LPT1 base + 0..2  parallel port              (378h unless the PC is set up otherwise)
//   anything else     open bus: reads give FFh, writes go nowhere
#pragma once

#include <cstdint>

#include "pc/parallel_port.h"

namespace pc {

enum class Port : std::uint16_t {
  pic_command = 0x20,   // A0 = 0: ICW1, OCW2 (end of interrupt), OCW3; reads IRR or ISR
  pic_data = 0x21,      // A0 = 1: ICW2..ICW4, then OCW1 (the mask)
  pit_counter0 = 0x40,  // counter 0: the system timer, its OUT wired to IR0
  pit_counter1 = 0x41,
  pit_counter2 = 0x42,
  pit_control = 0x43,         // the control word
  lpt1_base_default = 0x378,  // LPT1's data register; status at + 1, control at + 2
};

constexpr std::uint16_t port(Port p) {
  return static_cast<std::uint16_t>(p);
}

// The status register of the parallel port at `base`: pin 13 is bit 4.
constexpr std::uint16_t lpt_status_port(std::uint16_t base) {
  return static_cast<std::uint16_t>(base + 1);
}

constexpr std::uint8_t kOpenBus = 0xFF;

// Which chip answers at `port`, for a parallel port at `lpt_base`.
enum class Chip : std::uint8_t { none, pic, pit, parallel_port };

constexpr Chip chip_at(std::uint16_t at, std::uint16_t lpt_base) {
  if ((at & ~1u) == port(Port::pic_command)) return Chip::pic;
  if ((at & ~3u) == port(Port::pit_counter0)) return Chip::pit;
  if (static_cast<std::uint16_t>(at - lpt_base) < ParallelPort::kRegisters) {
    return Chip::parallel_port;
  }
  return Chip::none;
}

}  // namespace pc
