// The 8259A programmable interrupt controller, the PC's only one (no cascaded second
// controller is modelled), at ports 20h (A0 = 0) and 21h (A0 = 1).
//
// Requests are edge-triggered: a rise on IR n sets its bit in the request register (IRR),
// masked or not; a further rise before it is acknowledged adds nothing. The controller
// signals the CPU while a request not masked in IMR has a higher priority than every
// interrupt in service (ISR); IR0 is the highest, IR7 the lowest, and priority rotation is
// not modelled. Acknowledging moves the request into ISR and yields the vector (ICW2 base +
// n); ISR holds it, blocking it and every lower level, until an end of interrupt clears it
// (or at once, in automatic EOI mode).
//
// Writes: A0 = 0 with bit 4 set: ICW1 (starts initialisation: bit 0 ICW4 needed, bit 1
// single); then on A0 = 1: ICW2 (vector base), ICW3 unless single, ICW4 if asked for (bit 1
// automatic EOI). Afterwards A0 = 1 sets IMR (OCW1); A0 = 0 with bits 4-3 = 00 is OCW2
// (001xxxxx non-specific EOI, 011xxLLL specific EOI of level L; the rotating forms act as
// the plain EOI), with bits 4-3 = 01 OCW3 (bit 1 set: bit 0 selects ISR (1) or IRR (0) for
// reads at A0 = 0). Reads at A0 = 1 give IMR.
#pragma once

#include <bit>
#include <cstdint>

namespace pc {

class Pic8259 {
 public:
  // OCW2 with only the EOI bit: the non-specific end of interrupt.
  static constexpr std::uint8_t kNonSpecificEoi = 0x20;

  void write(std::uint8_t a0, std::uint8_t value) {
    // OCW2 001xxxxx, the non-specific end of interrupt that every interrupt routine sends:
    // the highest level in service (the lowest bit set) ends.
    if ((a0 & 1) == 0 && value == kNonSpecificEoi) {
      m_isr = static_cast<std::uint8_t>(m_isr & (m_isr - 1));
      return;
    }
    write_register(a0, value);
  }
  std::uint8_t read(std::uint8_t a0) const;

  // A rising edge on IR `line` (0..7).
  void raise_irq(int line) { m_irr |= static_cast<std::uint8_t>(1u << (line & 7)); }
  // The INT output: an unmasked request outranks everything in service.
  bool interrupt_pending() const { return pending_requests() != 0; }
  // The CPU's interrupt acknowledge: the vector of the request taken. Without a pending
  // request it gives the spurious IR7 vector and sets nothing in service.
  std::uint8_t acknowledge() {
    const unsigned pending = pending_requests();
    if (pending == 0) return static_cast<std::uint8_t>(m_vector_base + kSpuriousLine);
    const unsigned bit = pending & (0u - pending);  // the highest priority: the lowest line
    m_irr = static_cast<std::uint8_t>(m_irr & ~bit);
    if (!m_auto_eoi) m_isr = static_cast<std::uint8_t>(m_isr | bit);
    return static_cast<std::uint8_t>(m_vector_base + std::countr_zero(bit));
  }

  std::uint8_t irr() const { return m_irr; }
  std::uint8_t isr() const { return m_isr; }
  std::uint8_t imr() const { return m_imr; }
  std::uint8_t vector_base() const { return m_vector_base; }

 private:
  enum class Init : std::uint8_t { done, icw2, icw3, icw4 };

  static constexpr int kSpuriousLine = 7;

  void write_register(std::uint8_t a0, std::uint8_t value);
  void program(std::uint8_t a0, std::uint8_t value);

  // The unmasked requests of a higher priority (a lower line) than everything in service;
  // none before the initialisation is complete.
  unsigned pending_requests() const {
    const unsigned requests = m_irr & static_cast<unsigned>(m_open);
    const unsigned in_service = m_isr;
    // The lines below the highest one in service (all of them when none is).
    const unsigned above = in_service == 0 ? 0xFFu : (in_service & (0u - in_service)) - 1;
    return requests & above;
  }
  void end_of_interrupt(std::uint8_t ocw2);

  Init m_init = Init::done;
  bool m_single = true;
  bool m_icw4_needed = false;
  bool m_auto_eoi = false;
  bool m_read_isr = false;
  std::uint8_t m_vector_base = 0;
  std::uint8_t m_irr = 0;
  std::uint8_t m_isr = 0;
  std::uint8_t m_imr = 0xFF;
  // The lines that may interrupt: those IMR leaves open, once the initialisation is complete.
  std::uint8_t m_open = 0;
  void update_open() { m_open = m_init == Init::done ? static_cast<std::uint8_t>(~m_imr) : 0; }
};

}  // namespace pc
