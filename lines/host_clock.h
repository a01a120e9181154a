// The host's clock: the time live lines stamp their changes with, and the time a PC on the
// host clock runs by. One clock is handed to both, so that their times share an origin;
// tests hand in a clock of their own.
#pragma once

#include <cstdint>

namespace lines {

class HostClock {
 public:
  virtual ~HostClock() = default;
  // CLOCK_MONOTONIC in ns (or a test's stand-in).
  virtual std::uint64_t monotonic_ns() = 0;
  // Sleeps until the clock reads `ns`, or less long when a signal comes. (A test's clock may
  // move itself on to `ns` here instead.)
  virtual void sleep_until(std::uint64_t ns) { (void)ns; }
};

// The machine's CLOCK_MONOTONIC.
HostClock& linux_host_clock();

}  // namespace lines
