// Real time for the PC of live capture, and the keys typed meanwhile.
//
// A live PC's clock is the host's CLOCK_MONOTONIC, read at every port access; tests give it
// a clock of their own. Times become units exactly (1 ns = 59.659 units), counted from an
// origin taken when the clock starts.
#pragma once

#include <cstdint>

#include "pc/units.h"

namespace pc {

class HostClock {
 public:
  virtual ~HostClock() = default;
  // CLOCK_MONOTONIC in ns (or a test's stand-in).
  virtual std::uint64_t monotonic_ns() = 0;
};

// The machine's CLOCK_MONOTONIC.
HostClock& linux_host_clock();

// Where keys come from while the host clock runs (the terminal, or standard input).
class KeyInput {
 public:
  static constexpr int kNone = -1;  // no key waiting now
  static constexpr int kEnd = -2;   // no more keys
  virtual ~KeyInput() = default;
  // The next key's byte (0..255), kNone or kEnd. Never waits.
  virtual int read_byte() = 0;
};

// The units of `ns` nanoseconds, rounded up as to_units() rounds a line's stamps: a read at
// the host time a change is stamped with sees the change.
constexpr Units units_from_ns(std::uint64_t ns) {
  const auto per_us = static_cast<std::uint64_t>(kUnitsPerMicrosecond);
  return static_cast<Units>(ns / 1000 * per_us + (ns % 1000 * per_us + 999) / 1000);
}
// The nanoseconds of `units`, rounded down: the inverse of units_from_ns, so that a change
// written at ns_from_units(u) reads back (through to_units) at u whenever u came from ns.
constexpr std::uint64_t ns_from_units(Units units) {
  const auto u = static_cast<std::uint64_t>(units);
  const auto per_us = static_cast<std::uint64_t>(kUnitsPerMicrosecond);
  return u / per_us * 1000 + u % per_us * 1000 / per_us;
}

static_assert(units_from_ns(1'000) == kUnitsPerMicrosecond);
static_assert(ns_from_units(kUnitsPerMicrosecond) == 1'000);
static_assert(ns_from_units(units_from_ns(1)) == 1);

}  // namespace pc
