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
  Units next_out0_rise(Units after) const { return m_timing[0].next_rise(m_counters[0], after); }

  // One counter's registers and where its count stands, as the data sheet describes them.
  struct Counter {
    std::uint8_t mode = 0;             // of the last control word (6 and 7 read as 2 and 3)
    bool bcd = false;                  // BCD counting
    Access access = Access::low_high;  // RW: how the count is written and read
    bool counting = false;             // a whole count has been written and counting began
    std::uint32_t count = 0;           // N in use: 1..65536 (1..10000 in BCD)
    Units loaded_at = 0;               // when counting began
    bool msb_next = false;             // writing low then high: the low byte is in
    std::uint8_t lsb = 0;              // that low byte
    bool latched = false;              // the output latch holds a count until it is read
    std::uint16_t output_latch = 0;    // the count latched
    bool read_msb_next = false;        // reading low then high: the low byte has been read
    bool operator==(const Counter&) const = default;
  };
  const Counter& counter(int counter) const { return m_counters[counter]; }

  // Inspection.
  std::uint8_t mode(int counter) const { return m_counters[counter].mode; }
  bool counting(int counter) const { return m_counters[counter].counting; }
  // The count in use (1..65536, or 1..10000 in BCD); 0 while stopped.
  std::uint32_t divisor(int counter) const {
    return m_counters[counter].counting ? m_counters[counter].count : 0;
  }

 private:
  // When OUT rises, worked out from a counter's registers at each load.
  struct Timing {
    Units first_rise = kNever;  // the first rise of OUT after loading
    Units period = 0;           // the time between rises; 0 for a single rise
    // The last rise next_rise gave: asked again from there, the next one is a period on.
    mutable Units last_rise = kNever;

    Units next_rise(const Counter& counter, Units after) const {
      // Asked from the rise it gave last (as the interrupt wire does): a period on.
      if (after == last_rise && counter.counting) return last_rise += period;
      if (!counter.counting || first_rise == kNever) return kNever;
      if (after < first_rise) return first_rise;
      if (period == 0) return kNever;
      last_rise = first_rise + ((after - first_rise) / period + 1) * period;
      return last_rise;
    }
  };

  void write_control(std::uint8_t value, Units now);
  void write_count(int index, std::uint8_t value, Units now);
  void load(int index, std::uint32_t value, Units now);
  void stop(int index);
  std::uint16_t count_at(const Counter& counter, Units now) const;  // BCD when counting so

  Counter m_counters[kCounters];
  Timing m_timing[kCounters];
};

}  // namespace pc
