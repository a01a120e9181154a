// Pin 13's input: the line source's changes as emulated time, one change looked ahead.
//
// A recording's stamps count in its own time base from emulated time 0; a live line's are
// the host clock's, counted from the same origin as the PC's clock on it (a change stamped
// before the origin is in force at once). Changes never go back in time: one stamped before
// the change ahead of it is in force with it. When the source ends, the line keeps its last
// level; when it fails, the read in progress still sees the last level and every later one
// sees the line idle (high), as a cut cable floats high.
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

  // `source` (not owned; null: nothing connected, the pin floats high) from `now` on; a live
  // source's stamps are read through `host`. Returns what became of it at once (a line
  // without changes ends, a broken one fails).
  Event connect(lines::LineSource* source, Units now, const HostTime* host);
  // The level before the first change.
  std::uint8_t initial_level() const { return m_initial_level; }

  // The next change known, kNever when none is; its level.
  Units next_change() const { return m_next_change; }
  std::uint8_t next_level() const { return m_next_level; }
  // The change ahead is in force (at a read at `t`): looks ahead to the one after.
  Event advance(Units t);
  // A live line with no change known asks its source again at each read of the line.
  bool waiting_on_source() const {
    return m_live && m_source != nullptr && m_next_change == kNever;
  }
  Event poll(Units t) { return fetch(t); }

  bool live() const { return m_live; }
  bool ended() const { return m_ended; }
  Units end() const { return m_end; }
  bool failed() const { return m_failed; }
  const std::string& error() const { return m_error; }
  const lines::LineSource* source() const { return m_source; }

 private:
  Event fetch(Units learned_at);
  Units time_of(std::uint64_t stamp) const;

  lines::LineSource* m_source = nullptr;
  const HostTime* m_host = nullptr;
  lines::TimeBase m_base;
  bool m_live = false;
  std::uint8_t m_initial_level = 1;
  Units m_next_change = kNever;
  std::uint8_t m_next_level = 1;
  Units m_last_change = 0;
  bool m_ended = false;
  Units m_end = kNever;
  bool m_failed = false;
  std::string m_error;
};

}  // namespace pc
