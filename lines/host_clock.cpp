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
};

}  // namespace

HostClock& linux_host_clock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace lines
