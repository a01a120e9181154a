// Pin 13's input: a line source's stamps as emulated time.
#include "pc/line_input.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pc {
namespace {

TEST(LineInput, StampsBecomeTheFirstUnitAtWhichTheyAreInForce) {
  struct Case {
    std::uint64_t ticks;
    lines::TimeBase base;
    Units units;
  };
  const Case cases[] = {
      {1, {1, 1'000'000}, kUnitsPerMicrosecond},
      {1, {1, 1'000'000'000}, 60},  // 59.659 units, rounded up
      {3, {1, 1'000'000'000'000'000}, 1},
      {0, {1, 1}, 0},
      // 10^19 fs is past 2^63; the largest 64-bit stamps still convert.
      {10'000'000'000'000'000'000u, {1, 1'000'000'000'000'000}, seconds(10'000)},
      {UINT64_MAX, {1, 1}, kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(to_units(c.ticks, c.base), c.units);
  }
}

}  // namespace
}  // namespace pc
