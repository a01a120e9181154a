#include "pc/repeat_detector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using pc::RepeatDetector;

// The shortest p (up to kMaxPeriod) whose latest 2p calls are two copies of p calls.
int period_of(const std::vector<std::uint64_t>& calls) {
  const int n = static_cast<int>(calls.size());
  for (int p = 1; p <= RepeatDetector::kMaxPeriod && 2 * p <= n; ++p) {
    bool copies = true;
    for (int i = n - p; i < n && copies; ++i) copies = calls[i] == calls[i - p];
    if (copies) return p;
  }
  return 0;
}

// Calls that repeat with every period up to the longest and beyond, with noise, calls that
// differ in one bit only, and restarts at any moment (the calls before one never count),
// give the period the definition gives.
TEST(RepeatDetector, FindsTheShortestPeriodOfTheCallsSinceTheRestart) {
  std::mt19937 random(7);
  RepeatDetector detector;
  std::vector<std::uint64_t> since;
  const auto call_from = [](std::uint32_t n) {
    return RepeatDetector::call(RepeatDetector::Kind::port_write, 0x40 + (n & 3), n >> 2);
  };
  for (int round = 0; round < 4000; ++round) {
    if (random() % 8 == 0) {
      detector.restart();
      since.clear();
    }
    const int period = 1 + static_cast<int>(random() % (RepeatDetector::kMaxPeriod + 3));
    // A few calls, as a program's loops make, or thousands of them, so that many share a
    // place in the detector's table.
    const std::uint32_t calls = round % 3 == 0 ? 5000 : 6;
    std::vector<std::uint64_t> pass;
    for (int i = 0; i < period; ++i) pass.push_back(call_from(random() % calls));
    const int copies = static_cast<int>(random() % 4);
    for (int copy = 0; copy < copies; ++copy) {
      for (const std::uint64_t call : pass) {
        // Now and then a call that differs from the pass's in its highest bit only.
        const std::uint64_t noted = random() % 50 == 0 ? call ^ (std::uint64_t{1} << 63) : call;
        detector.note(noted);
        since.push_back(noted);
        ASSERT_EQ(detector.period(), period_of(since)) << "round " << round;
        ASSERT_EQ(detector.count(), since.size());
        ASSERT_EQ(detector.latest(0), noted);
      }
    }
  }
}

}  // namespace
