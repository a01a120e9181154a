/*
 * Decodes the bytes written to the controller's two ports into its mask, in-service bits and
 * initialisation state. ICW1 clears the requests, services and mask and opens a sequence that the
 * following A0 = 1 writes step through; once that is done, the same port sets the mask. The set of
 * open lines is worked out again after each decoded write, because both the mask and the
 * initialisation state feed it.
 */
#include "pc/pic_8259.h"

#include <bit>

namespace pc {
namespace {

constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;
constexpr std::uint8_t kIcw4AutoEoi = 0x02;
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kOcw2Eoi = 0x20;
constexpr std::uint8_t kOcw2Specific = 0x40;

// The highest-priority (lowest-numbered) line set in `bits`; 8 when none.
int highest(std::uint8_t bits) {
  return std::countr_zero(bits);
}

}  // namespace

void Pic8259::write_register(std::uint8_t a0, std::uint8_t value) {
  program(a0, value);
  update_open();
}

void Pic8259::program(std::uint8_t a0, std::uint8_t value) {
  if ((a0 & 1) == 0) {
    if ((value & kIcw1) != 0) {
      m_init = Init::icw2;
      m_single = (value & kIcw1Single) != 0;
      m_icw4_needed = (value & kIcw1NeedsIcw4) != 0;
      m_auto_eoi = false;
      m_read_isr = false;
      m_irr = 0;
      m_isr = 0;
      m_imr = 0;
      return;
    }
    if ((value & kOcw3) != 0) {
      if ((value & kOcw3ReadRegister) != 0) m_read_isr = (value & kOcw3ReadIsr) != 0;
      return;
    }
    end_of_interrupt(value);
    return;
  }
  switch (m_init) {
    case Init::icw2:
      m_vector_base = value & 0xF8;
      // An ICW1 of 13h (single, ICW4 needed) goes from here straight to ICW4; 11h passes through
      // ICW3 first.
      m_init = !m_single ? Init::icw3 : (m_icw4_needed ? Init::icw4 : Init::done);
      return;
    case Init::icw3:
      m_init = m_icw4_needed ? Init::icw4 : Init::done;
      return;
    case Init::icw4:
      m_auto_eoi = (value & kIcw4AutoEoi) != 0;
      m_init = Init::done;
      return;
    case Init::done:
      m_imr = value;
      return;
  }
}

void Pic8259::end_of_interrupt(std::uint8_t ocw2) {
  if ((ocw2 & kOcw2Eoi) == 0) return;  // priority commands without an EOI
  if ((ocw2 & kOcw2Specific) != 0) {
    m_isr &= static_cast<std::uint8_t>(~(1u << (ocw2 & 7)));
    return;
  }
  const int line = highest(m_isr);
  if (line < 8) m_isr &= static_cast<std::uint8_t>(~(1u << line));
}

std::uint8_t Pic8259::read(std::uint8_t a0) const {
  if ((a0 & 1) != 0) return m_imr;
  return m_read_isr ? m_isr : m_irr;
}

}  // namespace pc
