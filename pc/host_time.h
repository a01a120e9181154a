// The host's clock as a PC on it counts time: units from an origin, the emulated time at
// which the PC started on the host clock.
//
// Times become units exactly (1 ns = 59.659 units, rounded up), so that a read at the host
// time a live line stamps a change with sees the change. The PC's clock and its live line
// read the same HostTime, so they share the origin.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lines/host_clock.h"
#include "pc/units.h"

namespace pc {

// The units of `ns` nanoseconds, rounded up as a line's stamps are: a read at the host time a
// change is stamped with sees the change.
constexpr Units units_from_ns(std::uint64_t ns) {
  const auto per_us = static_cast<std::uint64_t>(kUnitsPerMicrosecond);
  return static_cast<Units>(ns / 1000 * per_us + (ns % 1000 * per_us + 999) / 1000);
}
// The nanoseconds of `units`, rounded down: the inverse of units_from_ns, so that a change
// written at ns_from_units(u) reads back at u whenever u came from ns.
constexpr std::uint64_t ns_from_units(Units units) {
  const auto u = static_cast<std::uint64_t>(units);
  const auto per_us = static_cast<std::uint64_t>(kUnitsPerMicrosecond);
  return u / per_us * 1000 + u % per_us * 1000 / per_us;
}

static_assert(units_from_ns(1'000) == kUnitsPerMicrosecond);
static_assert(ns_from_units(kUnitsPerMicrosecond) == 1'000);
static_assert(ns_from_units(units_from_ns(1)) == 1);

class HostTime {
 public:
  // From now on `origin` stands for the clock's present reading.
  HostTime(lines::HostClock& clock, Units origin)
      : m_clock(clock), m_origin(origin), m_origin_ns(clock.monotonic_ns()) {}

  // The clock's reading now.
  Units now() const { return at(m_clock.monotonic_ns()); }
  // The time of a host stamp (CLOCK_MONOTONIC ns); a stamp before the origin is the origin,
  // and one past the clock's range is its end.
  Units at(std::uint64_t ns) const {
    if (ns <= m_origin_ns) return m_origin;
    const std::uint64_t since = ns - m_origin_ns;
    if (since >= static_cast<std::uint64_t>(kClockEndSeconds) * 1'000'000'000) return kClockEnd;
    return std::min(m_origin + units_from_ns(since), kClockEnd);
  }

 private:
  lines::HostClock& m_clock;
  Units m_origin;
  std::uint64_t m_origin_ns;
};

}  // namespace pc
