/*
 * Checks how SetTimer and RestoreTimer program the timer chip: the exact port writes, and the
 * interrupt rate that follows. The expected writes are built as a list and compared with the whole
 * log, so an extra, missing or reordered access fails. The later tests let the timer run and
 * compare the handler's counter or the BIOS tick count with the interrupts due since the last
 * write, which starts the period.
 */
#include "hw/timer.h"

#include <gtest/gtest.h>

#include "machine.h"

namespace qx_test {
namespace {

using pc::PortAccess;

class Timer : public Machine {};

std::vector<PortAccess> programming(pc::Units at, std::uint16_t divisor) {
  constexpr std::uint16_t kControl = pc::port(pc::Port::pit_control);
  constexpr std::uint16_t kCounter0 = pc::port(pc::Port::pit_counter0);
  // Control byte, then low and high byte of the divisor, one microsecond apart: 1193 (0x04A9) goes
  // out as 0xA9, 0x04.
  return {{at, kControl, 0x36, true, false},
          {at + kUs, kCounter0, static_cast<std::uint8_t>(divisor), true, false},
          {at + 2 * kUs, kCounter0, static_cast<std::uint8_t>(divisor >> 8), true, false}};
}

TEST_F(Timer, SetTimerWrites36hAndTheDivisor23AtEveryCall) {
  log_ports();
  const char* before[] = {"power-on", "after SetTimer", "after RestoreTimer", "after SetTimer"};
  for (const char* state : before) {
    SCOPED_TRACE(state);
    log->clear();
    const pc::Units at = pc.now();
    SetTimer();
    EXPECT_EQ(log->accesses(), programming(at, 23));
    // Makes the next round's "after RestoreTimer" true; the other rounds follow straight on from a
    // SetTimer.
    if (std::string(state) == "after SetTimer") RestoreTimer();
  }
}

TEST_F(Timer, DivisorIsComputedFromDeltaTAtEachCall) {
  struct Case {
    float tick;
    std::uint16_t divisor;
  };
  // The divisor is 1193180 times the tick, truncated: 2e-5 gives 23.86, so 23, and 5e-5 gives
  // 59.66, so 59.
  const Case cases[] = {{1e-5f, 11}, {5e-5f, 59}, {1e-3f, 1193}, {2e-5f, 23}};
  log_ports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    // The fixture puts deltaT back to 2e-5f after the test.
    deltaT = c.tick;
    log->clear();
    const pc::Units at = pc.now();
    SetTimer();
    EXPECT_EQ(log->accesses(), programming(at, c.divisor));
  }
}

TEST_F(Timer, SetTimerRestartsThePeriod) {
  volatile std::uint16_t timeCnt = 0;
  count_into(timeCnt);
  SAVE_OLD_VECT();
  SET_NEW();
  SetTimer();
  const pc::Units first = pc.now() - kUs;  // the high byte's write
  read_until(first + kFastPeriod / 2);
  SetTimer();
  const pc::Units again = pc.now() - kUs;
  // Without the restart the first interrupt would fall at first + period.
  ASSERT_LT(first + kFastPeriod, again + kFastPeriod - kUs);
  while (pc.now() < again + kFastPeriod) {
    EXPECT_EQ(timeCnt, 0) << pc.now();
    inportb(kStatusPort);
  }
  EXPECT_EQ(timeCnt, 1);
  RestoreTimer();
  RESTORE_OLD();
}

TEST_F(Timer, RestoreTimerWrites36hFFhFFhEvenWithoutASetTimerBefore) {
  log_ports();
  RestoreTimer();
  // Time 0, because nothing has accessed a port on this new machine yet.
  EXPECT_EQ(log->accesses(), programming(0, 0xFFFF));
  // Logging ends here; the loop below makes about 110,000 reads.
  log.reset();
  // Divisor 65535, not the 65536 the machine starts with: the BIOS tick comes a clock earlier.
  const pc::Units h = 2 * kUs;
  const pc::Units slow = 65535 * pc::kUnitsPerPitClock;
  int wrong = 0;
  while (pc.now() < h + 2 * slow + kUs) {
    inportb(kStatusPort);
    if (bios_ticks() != static_cast<std::uint32_t>(due_by(pc.now(), h, slow))) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(bios_ticks(), 2u);
}

TEST_F(Timer, RestoreTimerAfterSetTimerSlowsTheTimerDown) {
  volatile std::uint16_t timeCnt = 0;
  count_into(timeCnt);
  SAVE_OLD_VECT();
  SET_NEW();
  SetTimer();
  read_until(pc::microseconds(1000));
  const std::uint16_t fast = timeCnt;
  RestoreTimer();
  const pc::Units h = pc.now() - kUs;
  // Read after RestoreTimer, so an interrupt taken during its writes is already included.
  const std::uint16_t at_restore = timeCnt;
  read_until(pc::microseconds(100'000));
  EXPECT_GT(fast, 40);
  // The remaining 99 ms hold one slow interrupt; at the fast rate there would be over 5000.
  EXPECT_EQ(timeCnt, at_restore + due_by(pc.now(), h, 65535 * pc::kUnitsPerPitClock));
  RESTORE_OLD();
}

}  // namespace
}  // namespace qx_test
