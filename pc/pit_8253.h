// The 8253 programmable interval timer: three 16-bit down counters on one input clock of
// 1 193 180 Hz, at ports 40h..43h. On the PC counter 0's gate is tied high and its OUT
// drives IRQ 0; counters 1 and 2 are modelled alike but wired to nothing here.
//
// Control word (written to address 3): bits 7-6 the counter, 5-4 the access (00 latch the
// count, 01 low byte only, 10 high byte only, 11 low byte then high byte), 3-1 the mode,
// 0 BCD counting. N below is the count written; 0 stands for 65536 (10000 in BCD).
//
// The modes as a counter with its gate held high runs them:
//   0  interrupt on terminal count  OUT low from the control word; rises once, N clocks after
//                                   the count is written, and stays high
//   1  hardware one-shot            waits for a rising gate, which never comes: no rise
//   2  rate generator               OUT low for one clock at the end of each period: rises
//                                   every N clocks
//   3  square wave                  OUT high for the first half of each period, low for the
//                                   second: rises every N clocks
//   4  software strobe              OUT low for one clock after N clocks: rises once, N + 1
//                                   clocks after the count is written
//   5  hardware strobe              waits for a rising gate: no rise
// (Modes 6 and 7 are 2 and 3.)
//
// A control word stops its counter until the whole count has been written; the counter then
// starts a full period at that write. A count written while the counter runs takes effect the
// same way, at once. Rises of OUT come only from counting: the level that a control word sets
// OUT to is not passed on as a rise.
#pragma once

#include <cstdint>

#include "pc/units.h"

namespace pc {

class Pit8253 {
 public:
  static constexpr int kCounters = 3;
  // Address lines A1 A0.
  enum class Address : std::uint8_t { counter0 = 0, counter1 = 1, counter2 = 2, control = 3 };
  enum class Access : std::uint8_t { latch = 0, low = 1, high = 2, low_high = 3 };

  // A bus write or read at time `now` (address = A1 A0).
  void write(std::uint8_t address, std::uint8_t value, Units now);
  std::uint8_t read(std::uint8_t address, Units now);

  // The first rise of counter 0's OUT strictly after `after`; kNever when none will come.
  Units next_out0_rise(Units after) const { return m_counters[0].next_rise(after); }

  // Whether `counter` is as it was in `earlier`, its times `by` later (0: as it was): it will
  // then count as that one did, `by` later. A stopped counter matches whatever its times.
  bool counter_repeats(const Pit8253& earlier, int counter, Units by) const {
    return m_counters[counter].repeats(earlier.m_counters[counter], by);
  }
  // Moves `counter` on as if it had been loaded `by` later.
  void delay_counter(int counter, Units by) { m_counters[counter].delay(by); }

  // Inspection, for tests.
  std::uint8_t mode(int counter) const { return m_counters[counter].mode; }
  bool counting(int counter) const { return m_counters[counter].counting; }
  // The count in use (1..65536, or 1..10000 in BCD); 0 while stopped.
  std::uint32_t divisor(int counter) const {
    return m_counters[counter].counting ? m_counters[counter].divisor : 0;
  }

 private:
  struct Counter {
    std::uint8_t mode = 0;
    bool bcd = false;
    Access access = Access::low_high;
    bool counting = false;
    std::uint32_t divisor = 0;  // N, with 0 read as 65536 (10000)
    Units loaded_at = 0;        // when counting started
    Units first_rise = kNever;  // the first rise of OUT after loading
    Units period = 0;           // the time between rises; 0 for a single rise
    // Writing: the low byte waits here for the high byte.
    bool high_byte_next = false;
    std::uint8_t low_byte = 0;
    // Reading: a latched count, and which byte of a low-high read comes next.
    bool latched = false;
    std::uint16_t latch = 0;
    bool read_high_next = false;

    // The last rise next_rise gave: asked again from there, the next one is a period on.
    mutable Units last_rise = kNever;

    Units next_rise(Units after) const {
      // Asked from the rise it gave last (as the interrupt dispatch does): a period on.
      if (after == last_rise && counting) return last_rise += period;
      if (!counting || first_rise == kNever) return kNever;
      if (after < first_rise) return first_rise;
      if (period == 0) return kNever;
      last_rise = first_rise + ((after - first_rise) / period + 1) * period;
      return last_rise;
    }
    std::uint16_t count_at(Units now) const;  // as the counter reads, BCD when counting so
    void load(std::uint32_t value, Units now);
    bool repeats(const Counter& earlier, Units by) const;
    void delay(Units by);
  };

  void write_control(std::uint8_t value, Units now);
  void write_count(Counter& counter, std::uint8_t value, Units now);

  Counter m_counters[kCounters];
};

}  // namespace pc
