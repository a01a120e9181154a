// A run of the line measured with the tick, the way the capture loop measures one.
#include <gtest/gtest.h>

#include <vector>

#include "hw/lpt.h"
#include "hw/qx_tmr.h"
#include "hw/timer.h"
#include "lines/event_list_source.h"
#include "machine.h"

namespace qx_test {
namespace {

constexpr lines::TimeBase kNanoseconds{1, 1'000'000'000};

// The first access time (whole microseconds) at or after `t`.
pc::Units first_access_at_or_after(pc::Units t) {
  return (t + kUs - 1) / kUs * kUs;
}

class MeasuredRun : public Machine {};

TEST_F(MeasuredRun, LowRunGivesTheTickCountOfTheTimeModel) {
  struct Case {
    std::uint64_t fall_ns;
    std::uint64_t length_ns;
  };
  const Case cases[] = {
      {1'000'000, 5'005'800},  // key "3": 6 x 0.8343 ms
      {1'000'000, 834'300},   {1'000'500, 5'005'800},
      {2'345'678, 6'674'400}, {1'000'000, 7'712'000},  // near max_T at the real tick
      {3'000'000, 1'000'000},                          // a rise exactly at an access time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fall_ns << " + " << c.length_ns << " ns");
    pc::Pc machine;
    pc::install_pc(&machine);
    lines::EventListSource line({{c.fall_ns, 0}, {c.fall_ns + c.length_ns, 1}},
                                c.fall_ns + c.length_ns + 1'000'000, kNanoseconds);
    machine.connect_line(&line);

    volatile std::uint16_t timeCnt = 0;
    count_into(timeCnt);
    SAVE_OLD_VECT();
    SET_NEW();
    SetTimer();
    while (ReadSignal(kLpt) == 1) {
    }
    timeCnt = 0;
    while (ReadSignal(kLpt) == 0) {
    }
    const std::uint16_t measured = timeCnt;
    RestoreTimer();
    RESTORE_OLD();
    pc::install_pc(&pc);

    // The model: access n acts at n us and leaves the clock at n + 1 us; SetTimer's high byte
    // is access 2. The fall is first read at access a, the rise at access b. The counter is
    // zeroed after the interrupts due by a + 1 us were taken, and read after those due by
    // b + 1 us.
    const pc::Units h = 2 * kUs;
    const pc::Units fall = pc::to_units(c.fall_ns, kNanoseconds);
    const pc::Units rise = pc::to_units(c.fall_ns + c.length_ns, kNanoseconds);
    const pc::Units a = first_access_at_or_after(fall);
    const pc::Units b = first_access_at_or_after(rise);
    const pc::Units expected = due_by(b + kUs, h, kFastPeriod) - due_by(a + kUs, h, kFastPeriod);
    EXPECT_EQ(measured, expected);
    // About 3.75 % more than the nominal 20 us ticks.
    EXPECT_NEAR(measured, c.length_ns / 19'276.0, 1.5);
  }
}

TEST_F(MeasuredRun, KeyThreeIsMeasuredAs260Ticks) {
  // The same as above, written out: fall at 1 ms (read at access 1000), rise at 6005.8 us
  // (read at access 6006): interrupts due in (1001 us, 6007 us] from h = 2 us every
  // 23 / 1 193 180 s.
  lines::EventListSource line({{1'000'000, 0}, {6'005'800, 1}}, 7'000'000, kNanoseconds);
  pc.connect_line(&line);
  volatile std::uint16_t timeCnt = 0;
  count_into(timeCnt);
  SAVE_OLD_VECT();
  SET_NEW();
  SetTimer();
  while (ReadSignal(kLpt) == 1) {
  }
  EXPECT_EQ(pc.now(), pc::microseconds(1001));
  timeCnt = 0;
  while (ReadSignal(kLpt) == 0) {
  }
  EXPECT_EQ(pc.now(), pc::microseconds(6007));
  // floor(6005 * 59659 / 1150000) - floor(999 * 59659 / 1150000) = 311 - 51
  EXPECT_EQ(timeCnt, 260);
  RestoreTimer();
  RESTORE_OLD();
}

}  // namespace
}  // namespace qx_test
