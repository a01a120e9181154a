// The declared jump's arithmetic at each of its bounds, a unit either side: where polling
// lands after an interrupt, which reads still see the line as it is, and how many of the tick
// handler's interrupts may be taken at once before the next change of the line, the pacer's
// next report, the declared count, the counter's stop at FFFFh and the sum's wrap (the
// interrupt the handler passes on to the BIOS).
#include "pc/declared_polling.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pc {
namespace {

constexpr Units kRead = kPortAccessTime;
constexpr Units kTick = 23 * kUnitsPerPitClock;  // the program's fast tick

TEST(DeclaredPolling, PollingLandsAfterTheReadDuringWhichTheInterruptFallsDue) {
  const Units now = 7 * kRead + 3;
  EXPECT_EQ(DeclaredPolling::landing(now, now + 1), now + kRead);
  EXPECT_EQ(DeclaredPolling::landing(now, now + kRead), now + kRead);
  EXPECT_EQ(DeclaredPolling::landing(now, now + kRead + 1), now + 2 * kRead);
  // A read acting at `landing - kRead` sees a change in force by then.
  EXPECT_TRUE(DeclaredPolling::line_holds(now + 2 * kRead, now + kRead + 1));
  EXPECT_FALSE(DeclaredPolling::line_holds(now + 2 * kRead, now + kRead));
}

TEST(DeclaredPolling, TheInterruptsTakenAtOnceStopAtEachBoundExactly) {
  // From a read's end, the first interrupt a little later, then one a tick.
  const Units now = 11 * kRead;
  const Units rise = now + 5 * kRead + 17;
  // Where polling lands after the third interrupt.
  const Units third = DeclaredPolling::landing(now, rise + 2 * kTick);
  struct Case {
    const char* name;
    Units line_event = kNever;
    Units progress = kNever;
    std::uint32_t counter = 0;
    std::uint32_t count = 1000;
    std::uint16_t sum = 0;
    Units taken;
  };
  const Case cases[] = {
      {.name = "the line changes just after the third's last read",
       .line_event = third - kRead + 1,
       .taken = 3},
      {.name = "the line changes at the third's last read",
       .line_event = third - kRead,
       .taken = 2},
      {.name = "the pacer's report just after the third's landing",
       .progress = third + 1,
       .taken = 3},
      {.name = "the pacer's report at the third's landing", .progress = third, .taken = 2},
      {.name = "the count three ticks on", .counter = 40, .count = 43, .taken = 3},
      {.name = "the count reached", .counter = 43, .count = 43, .taken = 0},
      {.name = "the counter three ticks below FFFFh",
       .counter = 0xFFFC,
       .count = 0x20000,
       .taken = 3},
      {.name = "the sum at FFFFh after the third", .sum = 0xFFFF - 3 * 23, .taken = 3},
      {.name = "the sum wrapping at the third", .sum = 0x10000 - 3 * 23, .taken = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeclaredPolling::closed_form(now, rise, kTick, c.line_event, c.progress, c.counter,
                                           c.count, c.sum, 23),
              c.taken);
  }
  // None at all: past the count, for a handler that declares no sum, or when the first
  // interrupt's own reads would meet the change.
  EXPECT_EQ(DeclaredPolling::closed_form(now, rise, kTick, kNever, kNever, 50, 43, 0, 23), 0);
  EXPECT_EQ(DeclaredPolling::closed_form(now, rise, kTick, kNever, kNever, 0, 1000, 0, 0), 0);
  // The first interrupt due at a read's end: taken when the line changes a unit after the
  // read that ends there, not at it.
  const Units on_a_read = now + 5 * kRead;
  EXPECT_EQ(DeclaredPolling::closed_form(now, on_a_read, kTick, on_a_read - kRead + 1, kNever, 0,
                                         1000, 0, 23),
            1);
  EXPECT_EQ(DeclaredPolling::closed_form(now, on_a_read, kTick, on_a_read - kRead, kNever, 0, 1000,
                                         0, 23),
            0);
}

}  // namespace
}  // namespace pc
