/*
 * Checks the timer model with times passed in by hand: no clock runs, so each write, read and
 * question about the next rise carries its own moment in Units. Tests write a control word, load a
 * count, and then ask for the first rise strictly later than a given time or latch the count and
 * read it back. Counting starts at the write that completes the count, not at the control word, so
 * expected times are measured from that write.
 */
#include "pc/pit_8253.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pc {
namespace {

constexpr Units kClock = kUnitsPerPitClock;
constexpr std::uint8_t kControl = 3;

enum Access : std::uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kLowHigh = 3 };
enum Counting : std::uint8_t { kBinary = 0, kBcd = 1 };

// Packs the fields as the chip reads them: counter in bits 6-7, access in 4-5, mode in 1-3, BCD in
// bit 0. Counter 0, low then high byte, mode 3 gives 0x30 | 0x06 = 0x36.
constexpr std::uint8_t control_word(int counter, Access access, int mode,
                                    Counting counting = kBinary) {
  return static_cast<std::uint8_t>(counter << 6 | access << 4 | mode << 1 | counting);
}

// Needs a counter set to kLowHigh, as it sends the low byte first and then the high one. Both
// carry the same time, so the count is complete at exactly `at`.
void load(Pit8253& pit, int counter, std::uint16_t count, Units at) {
  pit.write(static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(count), at);
  pit.write(static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(count >> 8), at);
}

struct ModeCase {
  const char* name;
  int mode;
  Counting counting;
  std::uint16_t count;
  Units first;   // after the load, in clocks; kNever: no rise
  Units second;  // after the first rise; kNever: none
};

class PitModes : public testing::TestWithParam<ModeCase> {};

TEST_P(PitModes, OutRisesAsTheModeTableSays) {
  const ModeCase& c = GetParam();
  Pit8253 pit;
  // The load comes 7 us after the control word, so a rise measured from the wrong one of the two
  // would show.
  const Units h = microseconds(7);
  pit.write(kControl, control_word(0, kLowHigh, c.mode, c.counting), 0);
  load(pit, 0, c.count, h);
  const Units first = pit.next_out0_rise(h);
  if (c.first == kNever) {
    EXPECT_EQ(first, kNever);
    return;
  }
  ASSERT_EQ(first, h + c.first * kClock);
  // The search excludes the time it is given: one unit before the rise still finds it, while
  // asking at the rise itself moves on to the next.
  EXPECT_EQ(pit.next_out0_rise(first - 1), first);
  const Units second = pit.next_out0_rise(first);
  EXPECT_EQ(second, c.second == kNever ? kNever : first + c.second * kClock);
}

// A count of 0 stands for the largest one, 65536 in binary and 10000 in BCD. In BCD 0x0025 is 25,
// where binary would make it 37. Modes 6 and 7 act as 2 and 3.
INSTANTIATE_TEST_SUITE_P(
    Modes, PitModes,
    testing::Values(ModeCase{"mode0_rises_once_at_terminal_count", 0, kBinary, 100, 100, kNever},
                    ModeCase{"mode1_waits_for_a_gate", 1, kBinary, 100, kNever, kNever},
                    ModeCase{"mode2_every_period", 2, kBinary, 23, 23, 23},
                    ModeCase{"mode3_every_period", 3, kBinary, 23, 23, 23},
                    ModeCase{"mode3_count_0_is_65536", 3, kBinary, 0, 65536, 65536},
                    ModeCase{"mode3_count_65535", 3, kBinary, 0xFFFF, 65535, 65535},
                    ModeCase{"mode4_strobe_ends_a_clock_later", 4, kBinary, 100, 101, kNever},
                    ModeCase{"mode5_waits_for_a_gate", 5, kBinary, 100, kNever, kNever},
                    ModeCase{"mode6_is_mode2", 6, kBinary, 40, 40, 40},
                    ModeCase{"mode7_is_mode3", 7, kBinary, 40, 40, 40},
                    ModeCase{"bcd_25", 3, kBcd, 0x0025, 25, 25},
                    ModeCase{"bcd_0_is_10000", 3, kBcd, 0, 10000, 10000}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(Pit8253, ControlWordStopsTheCounterUntilBothBytesAreWritten) {
  Pit8253 pit;
  pit.write(kControl, control_word(0, kLowHigh, 3), 0);
  load(pit, 0, 0, 0);
  ASSERT_EQ(pit.next_out0_rise(0), 65536 * kClock);

  // Well inside the first period of 65536 clocks, about 55 ms, so a rise is still due when the
  // control word cancels it.
  const Units stop = microseconds(100);
  pit.write(kControl, control_word(0, kLowHigh, 3), stop);
  EXPECT_EQ(pit.next_out0_rise(stop), kNever);
  pit.write(0, 23, microseconds(200));
  EXPECT_EQ(pit.next_out0_rise(stop), kNever);
  const Units h = microseconds(300'000);
  pit.write(0, 0, h);
  // Asking from the earlier `stop` must still give a rise counted from the second byte, with
  // nothing left over from the old count.
  EXPECT_EQ(pit.next_out0_rise(stop), h + 23 * kClock);
}

TEST(Pit8253, EachCompleteCountStartsAFreshPeriod) {
  Pit8253 pit;
  pit.write(kControl, control_word(0, kLowHigh, 3), 0);
  load(pit, 0, 23, 0);
  // A period of 23 clocks lasts about 19.28 us, so this reload falls in the middle of one and must
  // discard what has run.
  const Units again = microseconds(10);
  load(pit, 0, 23, again);
  EXPECT_EQ(pit.next_out0_rise(again), again + 23 * kClock);
  // A control word between the two bytes starts the byte order again.
  pit.write(0, 0x11, microseconds(20));
  pit.write(kControl, control_word(0, kLowHigh, 3), microseconds(21));
  load(pit, 0, 50, microseconds(22));
  // Had the stray 0x11 stayed as the low byte, 50 (0x32) would have become the high one, giving
  // 0x3211.
  EXPECT_EQ(pit.divisor(0), 50u);
}

TEST(Pit8253, SingleByteAccessLoadsOnOneWrite) {
  Pit8253 pit;
  // With one-byte access the byte not written counts as zero: 0x17 alone loads 23, and 0x01 as the
  // high byte loads 256.
  pit.write(kControl, control_word(0, kLow, 2), 0);
  pit.write(0, 0x17, microseconds(1));
  EXPECT_EQ(pit.next_out0_rise(microseconds(1)), microseconds(1) + 23 * kClock);
  pit.write(kControl, control_word(0, kHigh, 2), microseconds(2));
  pit.write(0, 0x01, microseconds(3));
  EXPECT_EQ(pit.next_out0_rise(microseconds(3)), microseconds(3) + 256 * kClock);
}

TEST(Pit8253, OtherCountersLeaveCounterZeroAlone) {
  Pit8253 pit;
  pit.write(kControl, control_word(0, kLowHigh, 3), 0);
  load(pit, 0, 23, 0);
  pit.write(kControl, control_word(2, kLowHigh, 3), microseconds(5));
  load(pit, 2, 1000, microseconds(6));
  pit.write(kControl, control_word(1, kLow, 2), microseconds(7));
  pit.write(1, 18, microseconds(8));
  // The first rise, near 19.28 us, is still ahead at 8 us and is counted from the load at 0.
  EXPECT_EQ(pit.next_out0_rise(microseconds(8)), 23 * kClock);
  EXPECT_EQ(pit.divisor(2), 1000u);
  EXPECT_EQ(pit.divisor(1), 18u);
}

TEST(Pit8253, RisesAreExactAfterADay) {
  Pit8253 pit;
  const Units h = microseconds(3);
  const Units period = 23 * kClock;
  pit.write(kControl, control_word(0, kLowHigh, 3), 0);
  load(pit, 0, 23, h);
  // Times one unit either side of a whole day catch errors at the edges of a period. The rise must
  // be later than `after`, at most one period away, and on the grid that starts at h, so no
  // rounding may build up.
  for (Units after :
       {seconds(86'400), seconds(86'400) + 1, seconds(86'400) - 1, seconds(7 * 86'400)}) {
    SCOPED_TRACE(after);
    const Units rise = pit.next_out0_rise(after);
    EXPECT_GT(rise, after);
    EXPECT_LE(rise - period, after);
    EXPECT_EQ((rise - h) % period, 0);
  }
}

struct CountCase {
  int mode;
  std::uint16_t count;
  Units clocks;  // since the load
  std::uint16_t reads;
};

// Mode 2 steps by one from N to 1 and then reloads. Mode 3 steps by two, twice per period: 100 is
// back at 100 after 50 clocks, and an odd 5 starts from 4, giving 4, 2, 0 and then 4, 2. Mode 0
// runs on through zero, so 101 clocks after loading 100 it reads 0xFFFF.
TEST(Pit8253, LatchedCountFollowsTheMode) {
  const CountCase cases[] = {
      {2, 100, 0, 100}, {2, 100, 1, 99},  {2, 100, 99, 1},       {2, 100, 100, 100},
      {3, 100, 0, 100}, {3, 100, 1, 98},  {3, 100, 49, 2},       {3, 100, 50, 100},
      {3, 100, 51, 98}, {3, 5, 0, 4},     {3, 5, 2, 0},          {3, 5, 3, 4},
      {3, 5, 4, 2},     {0, 100, 30, 70}, {0, 100, 101, 0xFFFF},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " N " << c.count << " +" << c.clocks);
    Pit8253 pit;
    pit.write(kControl, control_word(0, kLowHigh, c.mode), 0);
    load(pit, 0, c.count, 0);
    const Units at = c.clocks * kClock;
    // Access 0 makes this a latch command, so its mode bits do not reprogram the counter.
    pit.write(kControl, control_word(0, kLatch, 0), at);
    // The latch holds while the counter goes on.
    const Units later = at + 7 * kClock;
    // Reading seven clocks late tells the latch from the running count: mode 0 with 100 loaded,
    // latched at 30 clocks, gives 70, not 63.
    const std::uint8_t low = pit.read(0, later);
    const std::uint8_t high = pit.read(0, later);
    EXPECT_EQ(static_cast<std::uint16_t>(high << 8 | low), c.reads);
  }
}

TEST(Pit8253, BcdCountsReadInBcd) {
  Pit8253 pit;
  pit.write(kControl, control_word(0, kLowHigh, 2, kBcd), 0);
  load(pit, 0, 0x0100, 0);  // 100
  pit.write(kControl, control_word(0, kLatch, 0), 1 * kClock);
  // The bytes come from the latch, so the read time of 0, earlier than the latch itself, has no
  // effect. One clock after 100 the count is 99, read as 0x0099.
  const std::uint8_t low = pit.read(0, 0);
  const std::uint8_t high = pit.read(0, 0);
  EXPECT_EQ(high << 8 | low, 0x0099);
}

}  // namespace
}  // namespace pc
