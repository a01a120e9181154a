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
// When the tick handler has declared itself too (hw/dos.h's declare_tick_routine) and the
// last interrupt showed it doing just that (the counter one higher, its sum a step on, an end
// of interrupt, nothing else), the interrupts up to the next wrap of its sum are taken in
// closed form: the counter and the sum moved on by their number, the clock where polling
// would be after the last of them, the 8253's next rise a whole number of periods on. The
// interrupt at which the sum wraps (and the handler passes it on to the BIOS) is taken as an
// interrupt, and shows the handler again.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pc/units.h"

namespace pc {

class DeclaredPolling {
 public:
  static constexpr Units kPortAccessTime = pc::kPortAccessTime;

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
  const volatile std::uint16_t* counter() const { return m_counter; }
  std::uint32_t count() const { return m_count; }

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

  // How many interrupts may be taken in closed form from `now`, the first due at `rise` and
  // one every `period` after it: the reads up to the last one's landing all see the line as
  // it is, that landing comes before the progress pacer's next report, the counter goes no
  // further than the count (nor stops at FFFFh on the way), and the handler's sum does not
  // wrap. (Events past `horizon` count as there.)
  static Units closed_form(Units now, Units rise, Units period, Units line_event, Units progress,
                           std::uint32_t counter, std::uint32_t count, std::uint16_t sum,
                           std::uint16_t step) {
    const Units horizon = now + seconds(1000);
    const Units last = std::min(landing(now, std::min(line_event, horizon)),
                                landing(now, std::min(progress, horizon)) - kPortAccessTime);
    if (step == 0 || period <= 0 || counter >= count || rise > last) return 0;
    Units k = (last - rise) / period + 1;
    k = std::min<Units>(k, count - counter);
    k = std::min<Units>(k, 0xFFFF - counter);
    k = std::min<Units>(k, (0xFFFF - sum) / step);
    return k;
  }

 private:
  const volatile std::uint16_t* m_counter = nullptr;
  std::uint32_t m_count = 0;
};

}  // namespace pc
