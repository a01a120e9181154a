// Pin 13's input: the line source's changes as emulated time, one change looked ahead.
//
// A recording's stamps count in its own time base from emulated time 0. A timestamped live
// line's count from the stamp of the moment it was connected (its begin()), which is the
// emulated time of the connection; the PC may not read it past its horizon, where a read
// waits for the source. A host-clocked line's stamps are the host clock's, counted from the
// same origin as the PC's clock on it. A change stamped before the line's origin is in force
// at once, and changes never go back in time: one stamped before the change ahead of it is
// in force with it, and one that a timestamped source hands out behind its own horizon
// takes effect at the horizon. A change or an end past the clock's range (units.h) fails the
// line. When the source ends, the line keeps its last level; a timestamped line that has
// ended is known from then on as far as the host clock has gone past its end (when it was
// given one: reads beyond wait for the host, as at a horizon), so that the PC keeps time with
// the host, and a key typed later enters at its own time. When the source fails,
// the read in progress still sees the last level, and so does every read up to the time
// the source knew it held (a recording's last good time stamp); every later one sees the
// line idle (high), as a cut cable floats high.
#pragma once

#include <cstdint>
#include <string>

#include "lines/line_source.h"
#include "pc/host_time.h"
#include "pc/units.h"

namespace pc {

// The first unit at which a change stamped `ticks` in `base` is in force (rounded up, exact).
inline Units to_units(std::uint64_t ticks, lines::TimeBase base) {
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(ticks) * base.numerator * kUnitsPerSecond;
  const unsigned __int128 units = (scaled + base.denominator - 1) / base.denominator;
  return units > static_cast<unsigned __int128>(kNever) ? kNever : static_cast<Units>(units);
}

class LineInput {
 public:
  // What became of the line when it moved on.
  enum class Event : std::uint8_t { none, ended, failed };
  // How long a read at the horizon waits for the source at a time, before it looks again
  // (at a break, for one).
  static constexpr std::uint64_t kWaitNs = 1'000'000;
  // How far ahead a read waits for the line at once when nothing the program does is due
  // before a change (see wait()), and the longest such wait.
  static constexpr Units kIdleAhead = microseconds(4'000);
  static constexpr std::uint64_t kIdleWaitNs = 4'000'000;
  // How long a read past an ended line's known end sleeps at a time: a key typed meanwhile
  // enters this late at most.
  static constexpr std::uint64_t kHoldWaitNs = 4'000'000;

  // `source` (not owned; null: nothing connected, the pin floats high) from `now` on; a
  // host-clocked source's stamps are read through `host`. Returns what became of it at once
  // (a line without changes ends, a broken one fails).
  Event connect(lines::LineSource* source, Units now, const HostTime* host);
  // A timestamped line that ends is held by `clock` (not owned; null: it is known for every
  // read at once). Set before connect.
  void hold_ended_by(lines::HostClock* clock) { m_hold_clock = clock; }
  // The level before the first change.
  std::uint8_t initial_level() const { return m_initial_level; }

  // The next change known, kNever when none is; its level.
  Units next_change() const { return m_next_change; }
  std::uint8_t next_level() const { return m_next_level; }
  // The first time at which the line must be looked at again: its next change or, when a
  // timestamped source has none to hand out yet, its horizon.
  Units next_event() const { return m_next_event; }
  // The change ahead is in force (at a read at `t`): looks ahead to the one after.
  Event advance(Units t);

  // A host-clocked line with no change known asks its source again at each read of the line.
  bool waiting_on_source() const {
    return m_timing == lines::LineTiming::host_clock && m_source != nullptr &&
           m_next_change == kNever;
  }
  // A read at `t` of a timestamped line past its horizon must wait for the source: wait()
  // waits a while, poll() learns what the source has now.
  bool must_wait(Units t) const {
    return (m_source != nullptr || m_holding) && m_next_change == kNever && t >= m_known_until;
  }
  // (A read at `t` of an ended line that is held sleeps until the host clock reaches it, a
  // wait at most.) With `ahead` later than t, the program has nothing due before then but a
  // change: the source may sleep until the line is known up to `ahead`, or a change comes.
  void wait(Units t, Units ahead);
  Event poll(Units t) {
    if (m_holding) {
      hold_to_host();
      return Event::none;
    }
    return fetch(t);
  }
  // No more waiting (the run is being broken off while the source has stalled): the line
  // ends where it is known.
  Event stop();

  lines::LineTiming timing() const { return m_timing; }
  bool ended() const { return m_ended; }
  Units end() const { return m_end; }
  bool failed() const { return m_failed; }
  // When a failed line went idle.
  Units failed_at() const { return m_failed_at; }
  // Changes of a timestamped line that came in after their time had been read past.
  std::uint64_t late_changes() const { return m_late_changes; }
  const std::string& error() const { return m_error; }
  const lines::LineSource* source() const { return m_source; }

 private:
  // The next change from the source (or the end, or the failure); the next event follows.
  Event fetch(Units learned_at);
  Event take_next(Units learned_at);
  Units time_of(std::uint64_t stamp) const;
  // to_units in the line's time base: a product where a tick is a whole number of units (a
  // microsecond, a nanosecond, a sample rate that divides the unit's), the division otherwise.
  Units units_of(std::uint64_t ticks) const {
    if (m_units_per_tick == 0) return to_units(ticks, m_base);
    return ticks > m_most_ticks ? kNever : static_cast<Units>(ticks) * m_units_per_tick;
  }
  // The latest stamp not later than `at`.
  std::uint64_t stamp_at(Units at) const;
  // The line fails, its last level held up to `held_until` at least.
  Event fail(const std::string& why, Units learned_at, Units held_until);
  // A time the emulated clock does not reach: the line fails.
  Event past_clock(std::uint64_t stamp, Units learned_at);
  // An ended timestamped line known up to where the host clock is now.
  void hold_to_host();

  lines::LineSource* m_source = nullptr;
  const HostTime* m_host = nullptr;
  lines::TimeBase m_base;
  Units m_units_per_tick = 0;      // the units of a tick of m_base when whole, else 0
  std::uint64_t m_most_ticks = 0;  // the most ticks whose units are below kNever, then
  lines::LineTiming m_timing = lines::LineTiming::recorded;
  // A timestamped line's stamp at its connection, and the emulated time then.
  std::uint64_t m_origin = 0;
  Units m_start = 0;
  std::uint8_t m_initial_level = 1;
  Units m_next_change = kNever;
  std::uint8_t m_next_level = 1;
  Units m_last_change = 0;
  // A timestamped line is known for reads before this (kNever: for all reads).
  Units m_known_until = kNever;
  Units m_next_event = kNever;  // m_next_change, or m_known_until when there is none
  bool m_ended = false;
  Units m_end = kNever;
  bool m_failed = false;
  Units m_failed_at = 0;
  std::uint64_t m_late_changes = 0;
  std::string m_error;
  // An ended timestamped line held by the host clock: known up to m_end plus the host time
  // since the end was learned (at m_held_from_ns).
  lines::HostClock* m_hold_clock = nullptr;
  bool m_holding = false;
  std::uint64_t m_held_from_ns = 0;
};

}  // namespace pc
