// The jump across the timer interrupts of a declared polling loop (what it does and why it
// lands where polling would: declared_polling.h), and the watch on the tick handler that
// lets it take a run of interrupts in closed form.
//
// It holds the two declarations and what the last timer interrupt showed of the handler. It
// works on the PC only through the machine the PC hands it (pc.cpp), which the concept
// DeclaredJumpMachine below describes.
#pragma once

#include <concepts>
#include <cstdint>

#include "hw/dos.h"
#include "pc/declared_polling.h"
#include "pc/io_map.h"
#include "pc/pic_8259.h"
#include "pc/program_call.h"
#include "pc/units.h"

namespace pc {

// What the jump sees of the PC and does to it.
template <class M>
concept DeclaredJumpMachine = requires(M& pc, const M& seen, Units t, std::uint8_t number,
                                       FarPtr at) {
  // The clock.
  { seen.now() } -> std::same_as<Units>;
  pc.set_clock(t);
  // OUT0's next rise that has not been passed on to IR0 yet, and the 8253's rise after `t`.
  { seen.next_rise() } -> std::same_as<Units>;
  pc.set_next_rise(t);
  { seen.rise_after(t) } -> std::same_as<Units>;
  // The rises up to now passed on to the 8259, and the interrupts it lets in taken.
  pc.take_interrupts();
  // The line's next event (a change, or where it is known to), and the pacer's next report.
  { seen.line_event() } -> std::same_as<Units>;
  { seen.progress_due() } -> std::same_as<Units>;
  { seen.break_pressed() } -> std::same_as<bool>;
  { seen.pic() } -> std::same_as<const Pic8259&>;
  // The routine that vector `number` names, and the program's word at `at` (null: none).
  { seen.vector(number) } -> std::same_as<FarPtr>;
  { seen.word(at) } -> std::same_as<volatile std::uint16_t*>;
  // The poll skipper's watch begins again.
  pc.restart_watch();
};

class DeclaredJump {
 public:
  // --- The declarations (hw/dos.h) ---
  // hw/dos.h's declare_polling. False when that declaration is in force already.
  bool declare_polling(const volatile std::uint16_t* counter, std::uint32_t count) {
    if (!m_polling.declare(counter, count)) return false;
    m_handler.behaved = false;
    return true;
  }
  // The program has made another call: the loop's declaration no longer holds.
  void withdraw() {
    m_polling.withdraw();
    m_handler.behaved = false;
  }
  bool declared() const { return m_polling.declared(); }
  // hw/dos.h's declare_tick_routine: the handler counts `counter` up by one and `sum` by
  // `step`.
  void declare_tick_routine(FarPtr counter, volatile std::uint16_t* sum, std::uint16_t step) {
    m_handler = Handler{};
    m_handler.counter = counter;
    m_handler.sum = sum;
    m_handler.step = step;
  }

  // --- The program's calls (pc/program_call.h), each as the PC's door shows it ---
  // A call outside interrupt routines. A polling loop's declaration holds through the loop's
  // own calls: its reads of the line (`line_read`: a read of the line's status port), of the
  // break flag, and the same declaration again (which declare_polling itself tells apart).
  // Any other call withdraws it.
  void program_called(ProgramCall call, bool line_read) {
    switch (call) {
      case ProgramCall::port_read:
        if (!line_read) withdraw();
        return;
      case ProgramCall::break_test:
      case ProgramCall::declare_polling:
        return;
      case ProgramCall::port_write:
      case ProgramCall::vector_read:
      case ProgramCall::vector_write:
      case ProgramCall::routine_address:
      case ProgramCall::chain_interrupt:
      case ProgramCall::equipment_list:
      case ProgramCall::memory_read:
      case ProgramCall::memory_write:
      case ProgramCall::far_address:
      case ProgramCall::key_test:
      case ProgramCall::key_read:
      case ProgramCall::dos_service:
      case ProgramCall::reception_started:
      case ProgramCall::frame_ended:
      case ProgramCall::reception_ended:
      case ProgramCall::declare_tick_routine:
      case ProgramCall::given_table:
        withdraw();
        return;
    }
  }
  // A call from an interrupt routine, counted for the watch on the tick handler. Reads that
  // change nothing are free; a memory write and a non-specific end of interrupt are what the
  // handler declares it does; every other call is something else, which the handler's
  // declaration leaves out.
  void routine_called(ProgramCall call, std::uint16_t at, std::uint8_t value) {
    switch (call) {
      case ProgramCall::vector_read:
      case ProgramCall::routine_address:
      case ProgramCall::equipment_list:
      case ProgramCall::memory_read:
      case ProgramCall::far_address:
      case ProgramCall::break_test:
      case ProgramCall::given_table:
        return;
      case ProgramCall::memory_write:
        ++m_handler.writes;
        return;
      case ProgramCall::port_write:
        ++(at == port(Port::pic_command) && value == Pic8259::kNonSpecificEoi ? m_handler.eois
                                                                              : m_handler.others);
        return;
      case ProgramCall::port_read:
      case ProgramCall::vector_write:
      case ProgramCall::chain_interrupt:
      case ProgramCall::key_test:
      case ProgramCall::key_read:
      case ProgramCall::dos_service:
      case ProgramCall::reception_started:
      case ProgramCall::frame_ended:
      case ProgramCall::reception_ended:
      case ProgramCall::declare_polling:
      case ProgramCall::declare_tick_routine:
        ++m_handler.others;
        return;
    }
  }

  // The timer interrupt's routine is watched while the handler has declared itself: the PC
  // tells when one begins (`counter` is the handler's counter as mapped, or null) and when
  // it ends.
  bool watches_routines() const { return m_handler.sum != nullptr; }
  FarPtr counter_address() const { return m_handler.counter; }
  void routine_begins(volatile std::uint16_t* counter, const Pic8259& pic);
  // It ran for `vector`, which names `routine` now.
  void routine_ended(std::uint8_t vector, const Pic8259& pic, FarPtr routine);

  // Called at a read of the line, in a declared loop, that gave the level the read before it
  // gave: moves the clock from interrupt to interrupt as far as polling provably goes. False
  // when it did not move.
  template <DeclaredJumpMachine Machine>
  bool jump(Machine& pc);

 private:
  template <DeclaredJumpMachine Machine>
  bool take_closed_form(Machine& pc);

  // The tick handler's declaration, and what the last timer interrupt showed of it.
  struct Handler {
    FarPtr counter{0, 0};
    volatile std::uint16_t* sum = nullptr;
    std::uint16_t step = 0;
    bool behaved = false;  // the last timer interrupt did just what the declaration says
    FarPtr vector{0, 0};   // the routine it ran (vector 08h then)
    // The routine running now: what it found as it began, and what it did besides reading.
    volatile std::uint16_t* found_counter = nullptr;
    std::uint16_t counter_before = 0;
    std::uint16_t sum_before = 0;
    std::uint8_t isr_before = 0;
    int writes = 0;  // to memory
    int eois = 0;    // non-specific ends of interrupt
    int others = 0;  // calls of every other kind
  };

  DeclaredPolling m_polling;
  Handler m_handler;
};

template <DeclaredJumpMachine Machine>
bool DeclaredJump::jump(Machine& pc) {
  // The program looks at the counter next, and reads again while it is below the count.
  const Units start = pc.now();
  const Units progress = pc.progress_due();
  while (!m_polling.reached() && !pc.break_pressed() && pc.next_rise() != kNever) {
    const Units landing = DeclaredPolling::landing(pc.now(), pc.next_rise());
    if (!DeclaredPolling::line_holds(landing, pc.line_event()) || landing >= progress) break;
    if (m_handler.behaved && take_closed_form(pc)) continue;
    pc.set_clock(landing);
    pc.take_interrupts();
  }
  return pc.now() != start;
}

template <DeclaredJumpMachine Machine>
bool DeclaredJump::take_closed_form(Machine& pc) {
  volatile std::uint16_t* counter = pc.word(m_handler.counter);
  const Pic8259& pic = pc.pic();
  const std::uint8_t vector = pic.vector_base();
  if (counter != m_polling.counter() || pic.irr() != 0 || pic.isr() != 0 || (pic.imr() & 1) != 0 ||
      pc.vector(vector).offset != m_handler.vector.offset ||
      pc.vector(vector).segment != m_handler.vector.segment) {
    return false;
  }
  const Units rise = pc.next_rise();
  const Units next = pc.rise_after(rise);
  if (next == kNever) return false;
  const Units period = next - rise;
  const Units k =
      DeclaredPolling::closed_form(pc.now(), rise, period, pc.line_event(), pc.progress_due(),
                                   *counter, m_polling.count(), *m_handler.sum, m_handler.step);
  if (k == 0) return false;
  *counter = static_cast<std::uint16_t>(*counter + k);
  *m_handler.sum = static_cast<std::uint16_t>(*m_handler.sum + k * m_handler.step);
  const Units last = rise + (k - 1) * period;
  pc.set_clock(DeclaredPolling::landing(pc.now(), last));
  pc.set_next_rise(last + period);
  pc.restart_watch();
  return true;
}

}  // namespace pc
