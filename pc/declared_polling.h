// A polling loop's declaration (hw/dos.h's declare_polling) and the arithmetic of a jump
// across the timer interrupts of a run.
//
// While the program polls a line that does not change, in a loop that has declared the
// counter it watches and the count at which its course can change, the passes between two
// timer interrupts change nothing but the clock. The PC then goes from interrupt to
// interrupt: the clock moves to where polling would take each one (after the read during
// which it falls due), the interrupt is taken there, the routine runs as it would, and the
// counter is looked at again. It stops before an interrupt whose reads would meet a change
// of the line (or the line's horizon) or the progress pacer's next report, and after the
// one that brings the counter to the declared count or leaves a break pressed: the program
// then goes on from there as polling would have left it.
//
// The routine is run at every interrupt, not stood in for by a formula: it keeps state of its
// own that the PC cannot see (the sum that passes every BIOS tick's interrupt on), so what it
// does at the next interrupt does not follow from what it did at the last ones.
#pragma once

#include <cstdint>

#include "pc/poll_skipper.h"
#include "pc/units.h"

namespace pc {

class DeclaredPolling {
 public:
  static constexpr Units kPortAccessTime = PollSkipper::kPortAccessTime;

  // The loop that follows declares `counter` and `count`; false when that is the declaration
  // in force already (a loop that declares on every pass).
  bool declare(const volatile std::uint16_t* counter, std::uint32_t count) {
    if (counter == m_counter && count == m_count) return false;
    m_counter = counter;
    m_count = count;
    return true;
  }
  // The program has made another call: the declaration no longer holds.
  void withdraw() { m_counter = nullptr; }
  bool declared() const { return m_counter != nullptr; }
  // The counter has reached the count: the loop's next look at it may change its course.
  bool reached() const { return *m_counter >= m_count; }

  // Polling on from `now` (the end of a read), one read an access: where the clock stands
  // after the read during which an interrupt due at `rise` (later than now) falls due.
  static Units landing(Units now, Units rise) {
    return now + (rise - now + kPortAccessTime - 1) / kPortAccessTime * kPortAccessTime;
  }
  // The reads from now up to `landing` all see the line as it is when its next event (a
  // change, or where it is known to) comes after the last of them acted.
  static bool line_holds(Units landing, Units line_event) {
    return line_event > landing - kPortAccessTime;
  }

 private:
  const volatile std::uint16_t* m_counter = nullptr;
  std::uint32_t m_count = 0;
};

}  // namespace pc
