/*
 * Implements the host clock on CLOCK_MONOTONIC, reading and sleeping on the same clock so that a
 * time computed from one can be given to the other.
 */
#include "lines/host_clock.h"

#include <time.h>

namespace lines {
namespace {

class MonotonicClock final : public HostClock {
 public:
  std::uint64_t monotonic_ns() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
  }
  void sleep_until(std::uint64_t ns) override {
    const timespec at{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    // The deadline is absolute, so time spent before the call does not lengthen the sleep, and a
    // past `ns` returns at once.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);  // EINTR: a signal
  }
};

}  // namespace

HostClock& linux_host_clock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace lines
