// Pin 13's input: a line source's stamps as emulated time.
#include "pc/line_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lines/event_list_source.h"

namespace pc {
namespace {

TEST(LineInput, StampsBecomeTheFirstUnitAtWhichTheyAreInForce) {
  struct Case {
    std::uint64_t ticks;
    lines::TimeBase base;
    Units units;
  };
  // Rounding goes up so that a change is never seen before its stamp: 3 fs is about 0.00018 of a
  // unit and still becomes 1, while a stamp of 0 stays 0. A time too large for the clock becomes
  // kNever instead of wrapping.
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

// A line's changes fall where to_units puts their stamps, in every time base: those whose
// tick is a whole number of units (taken as a product) and those whose tick is not, up to the
// largest stamps.
TEST(LineInput, ChangesFallWhereTheirStampsConvertInEveryTimeBase) {
  const lines::TimeBase bases[] = {
      {1, 1'000'000}, {1, 1'000'000'000},  {10, 1'000'000'000},  {1, 24'000'000},     {1, 1},
      {3, 7},         {1, 59'659'000'000}, {1, 119'318'000'000}, {100'000'000'000, 1}};
  const std::uint64_t stamps[] = {1, 7, 999'999, 123'456'789'012, 9'000'000'000'000'000'000u};
  for (const lines::TimeBase& base : bases) {
    for (const std::uint64_t stamp : stamps) {
      SCOPED_TRACE(std::to_string(base.numerator) + "/" + std::to_string(base.denominator) +
                   " at " + std::to_string(stamp));
      lines::EventListSource source({{stamp, 0}}, stamp, base);
      LineInput line;
      const Units units = to_units(stamp, base);
      const LineInput::Event event = line.connect(&source, 0, nullptr);
      if (units >= kClockEnd) {
        EXPECT_EQ(event, LineInput::Event::failed);
      } else {
        EXPECT_EQ(event, LineInput::Event::none);
        EXPECT_EQ(line.next_change(), units);
      }
    }
  }
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// A line of one change and an end, in whole seconds.
struct Stamps {
  std::uint64_t change;
  std::uint64_t end;
};

TEST(LineInput, TimesPastTheClocksRangeFailTheLineAndTimesInsideItDoNot) {
  struct Case {
    const char* name;
    Stamps stamps;
    bool fails;
  };
  // The range excludes its own end, so the last whole second that fits is one less.
  const std::uint64_t last = static_cast<std::uint64_t>(kClockEndSeconds) - 1;
  const Case cases[] = {
      {"a change and an end just inside", {last - 1, last}, false},
      {"an end at the range's end", {10, static_cast<std::uint64_t>(kClockEndSeconds)}, true},
      {"a change past it", {static_cast<std::uint64_t>(kClockEndSeconds) + 5, last}, true},
      {"a change at the largest stamp", {UINT64_MAX, UINT64_MAX}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines::EventListSource source({{c.stamps.change, 0}}, c.stamps.end, {1, 1});
    LineInput line;
    // A stamp out of range may be met on connecting, or only once the first change has been taken
    // and the line looks at what follows. Advancing straight to that change covers the second
    // case, as with the end that follows the change at 10 s.
    LineInput::Event event = line.connect(&source, 0, nullptr);
    if (event == LineInput::Event::none) event = line.advance(line.next_change());
    EXPECT_EQ(event == LineInput::Event::failed, c.fails);
    if (c.fails) {
      EXPECT_NE(line.error().find("past the emulated clock's range of 150000000 s"),
                std::string::npos)
          << line.error();
    } else {
      // The clock has reached only the change at last - 1, yet the end at last is already known.
      EXPECT_TRUE(line.ended());
      EXPECT_EQ(line.end(), seconds(static_cast<std::int64_t>(last)));
    }
  }
}

}  // namespace
}  // namespace pc
