#include "app/block_clock.h"

#include <ctime>

namespace app {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The coarse clock's step; none known, the whole wait (a block then goes at the next write).
std::int64_t coarse_step_ns(std::int64_t wait_ns) {
  timespec step{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &step) != 0) return wait_ns;
  return nanoseconds(step);
}

}  // namespace

std::int64_t block_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return nanoseconds(now);
}

bool block_waited(std::int64_t since, std::int64_t wait_ns) {
  static const std::int64_t kStep = coarse_step_ns(wait_ns);
  return block_clock_ns() - since >= wait_ns - kStep;
}

}  // namespace app
