// A standard (output-only) parallel printer port: three registers at base + 0..2.
//
//   base + 0  data     written to pins 2-9; reads give back the latch
//   base + 1  status   read only: bit 7 BUSY (pin 11, inverted), 6 ACK (pin 10), 5 PAPER END
//                      (pin 12), 4 SELECT (pin 13, not inverted), 3 ERROR (pin 15); bits 2-0
//                      are driven by nothing and read 1, as the bus floats
//   base + 2  control  bits 0-3 drive pins 1, 14, 16 and 17 (0, 1 and 3 inverted), 4 enables
//                      the port's interrupt; reads give back bits 0-5, bits 6-7 read 1
//
// The status inputs have pull-ups: with nothing connected they all read high, so an
// unconnected port shows 7Fh (pin 13 high) or 6Fh (pin 13 low, when a line pulls it down).
#pragma once

#include <cstdint>

namespace pc {

class ParallelPort {
 public:
  enum class Register : std::uint8_t { data = 0, status = 1, control = 2 };
  // The status inputs by pin number.
  enum class Pin : std::uint8_t { ack = 10, busy = 11, paper_end = 12, select = 13, error = 15 };
  static constexpr int kRegisters = 3;
  // The status register's SELECT bit, bit 4: pin 13, not inverted.
  static constexpr std::uint8_t kStatusSelect = 0x10;

  ParallelPort() { update_status(); }

  std::uint8_t read(std::uint8_t offset) const;
  void write(std::uint8_t offset, std::uint8_t value);

  // The level (1 high, 0 low) on an input pin; all start high.
  void set_pin(Pin pin, std::uint8_t level);
  void set_pin13(std::uint8_t level) { set_pin(Pin::select, level); }

  std::uint8_t status() const { return m_status; }
  std::uint8_t data() const { return m_data; }
  std::uint8_t control() const { return m_control; }

 private:
  void update_status();

  std::uint8_t m_data = 0;
  std::uint8_t m_control = 0;
  std::uint8_t m_status = 0;
  std::uint32_t m_pin_levels = ~0u;  // bit n: pin n
};

}  // namespace pc
