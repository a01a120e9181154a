/*
 * Checks the timer interrupt handler and the routines that put it in and take it out, on an
 * emulated PC. SET_VARS names the counter, SAVE_OLD_VECT records the present vector, SET_NEW
 * installs the handler and SetTimer starts the fast tick; RestoreTimer and RESTORE_OLD undo this.
 * The handler adds one per interrupt up to 65535 and passes some interrupts on to the saved
 * routine. Expected counts are worked out with due_by from the moment the timer was loaded.
 */
#include "hw/qx_tmr.h"

#include <gtest/gtest.h>

#include "hw/timer.h"
#include "machine.h"
#include "pc/bios.h"

namespace qx_test {
namespace {

class TickHandler : public Machine {
 protected:
  // Starts the fast tick with the handler counting into `counter`; returns the load time.
  pc::Units start(volatile std::uint16_t& counter) {
    // The counter's address is set before the handler goes in, so no interrupt counts elsewhere.
    // The old vector is saved before SET_NEW, or the handler's own address would be saved in its
    // place.
    count_into(counter);
    SAVE_OLD_VECT();
    SET_NEW();
    SetTimer();
    // The last access of SetTimer, the divisor's high byte, loads the timer and leaves the clock
    // one microsecond later.
    return pc.now() - kUs;
  }
};

TEST_F(TickHandler, CountsOnePerInterruptFromZero) {
  volatile std::uint16_t timeCnt = 0;
  const pc::Units h = start(timeCnt);
  timeCnt = 0;
  const pc::Units zeroed = pc.now();
  std::uint16_t last = 0;
  int wrong = 0;
  while (pc.now() < pc::microseconds(20'000)) {
    inportb(kStatusPort);
    const std::uint16_t count = timeCnt;
    // Reads are one microsecond apart and interrupts about 19.3, so the count can rise by at most
    // one between reads.
    if (count != last && count != last + 1) ++wrong;
    // The interrupts due since the load, less those already due when the counter was zeroed.
    if (count != due_by(pc.now(), h, kFastPeriod) - due_by(zeroed, h, kFastPeriod)) ++wrong;
    last = count;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(last, 1000);
}

TEST_F(TickHandler, HoldsAt65535) {
  volatile std::uint16_t timeCnt = 0;
  start(timeCnt);
  timeCnt = 65533;
  read_until(pc.now() + 2 * kFastPeriod + kUs);
  EXPECT_EQ(timeCnt, 65535);
  // Without the ceiling, 100 more interrupts would wrap the counter round to 99.
  read_until(pc.now() + 100 * kFastPeriod);
  EXPECT_EQ(timeCnt, 65535);
}

TEST_F(TickHandler, SendsOneEoiPerInterruptFromTheInterrupt) {
  volatile std::uint16_t timeCnt = 0;
  const pc::Units h = start(timeCnt);
  log_ports();
  const pc::Units from = pc.now();
  read_until(pc::microseconds(1000));
  // The range takes in the data port too, so a write there would upset the count. Within 1000 us
  // about 51 interrupts come, too few to complete a BIOS tick (65536 / 23 is about 2849), so the
  // handler itself must end each one.
  const std::vector<pc::PortAccess> eois =
      writes_to(pc::port(pc::Port::pic_command), pc::port(pc::Port::pic_data));
  ASSERT_EQ(static_cast<pc::Units>(eois.size()),
            due_by(pc.now(), h, kFastPeriod) - due_by(from, h, kFastPeriod));
  for (const pc::PortAccess& eoi : eois) {
    EXPECT_EQ(eoi.port, pc::port(pc::Port::pic_command));
    EXPECT_EQ(eoi.value, pc::Pic8259::kNonSpecificEoi);
    EXPECT_TRUE(eoi.interrupt);
  }
  EXPECT_EQ(pc.pic().isr(), 0);
}

TEST_F(TickHandler, CountsWhereSetVarsPoints) {
  volatile std::uint16_t first = 0;
  volatile std::uint16_t second = 0;
  start(first);
  read_until(pc.now() + 10 * kFastPeriod);
  const std::uint16_t kept = first;
  EXPECT_GE(kept, 9);
  count_into(second);
  read_until(pc.now() + 10 * kFastPeriod);
  EXPECT_EQ(first, kept);
  EXPECT_GE(second, 9);
  // Any far address will do, in plain memory too.
  SET_VARS(0x3000, 0x0123);
  read_until(pc.now() + 10 * kFastPeriod);
  EXPECT_GE(pc.peek(0x3000, 0x0123), 9);
  // The words on either side stay zero: the handler touches only the word it was given.
  EXPECT_EQ(pc.peek(0x3000, 0x0121), 0);
  EXPECT_EQ(pc.peek(0x3000, 0x0125), 0);
}

void other_handler(void) {
  outportb(pc::port(pc::Port::pic_command), pc::Pic8259::kNonSpecificEoi);
}

TEST_F(TickHandler, VectorIsSavedAndPutBackExactly) {
  const FarPtr others[] = {pc::kBiosTimerRoutine, routine_address(other_handler)};
  for (const FarPtr& before : others) {
    SCOPED_TRACE(testing::Message() << std::hex << before.segment << ":" << before.offset);
    dos_set_vector(8, before);
    SAVE_OLD_VECT();
    SET_NEW();
    const FarPtr handler = routine_address(NEW_08H);
    // Installing again must not change the saved vector; otherwise RESTORE_OLD would bring back
    // the handler instead of the earlier routine.
    for (int pass = 0; pass < 2; ++pass) {
      SET_NEW();
      EXPECT_EQ(dos_get_vector(8).segment, handler.segment);
      EXPECT_EQ(dos_get_vector(8).offset, handler.offset);
    }
    // Restoring must leave the saved vector intact, so that a second call gives the same result.
    for (int pass = 0; pass < 2; ++pass) {
      RESTORE_OLD();
      EXPECT_EQ(dos_get_vector(8).segment, before.segment);
      EXPECT_EQ(dos_get_vector(8).offset, before.offset);
    }
  }
}

// 8253 clocks a second over the 65536 of a BIOS tick: 18.2065 ticks a second.
constexpr double kBiosTicksPerSecond = 1193180.0 / 65536;

TEST_F(TickHandler, TheBiosTimeOfDayKeepsTimeWhileTheHandlerIsInAndAfter) {
  volatile std::uint16_t timeCnt = 0;
  start(timeCnt);
  read_until(pc::seconds(10));
  // Every 65536 clocks' worth of fast interrupts goes on to the BIOS routine.
  EXPECT_NEAR(bios_ticks(), 10 * kBiosTicksPerSecond, 1.0);
  RestoreTimer();
  // From here the period is 65535 clocks, counted from RestoreTimer's last write. The vector goes
  // back well before the first of these slow interrupts.
  const pc::Units h = pc.now() - kUs;
  RESTORE_OLD();
  const std::uint32_t at_restore = bios_ticks();
  const std::uint16_t kept = timeCnt;
  read_until(pc::seconds(12));
  EXPECT_EQ(timeCnt, kept);
  EXPECT_EQ(bios_ticks(), at_restore + due_by(pc.now(), h, 65535 * pc::kUnitsPerPitClock));
}

TEST_F(TickHandler, TheInterruptThatCompletesABiosTickGoesOnToTheOldRoutineInstead) {
  // A routine of another program's ahead of the BIOS: it sees its interrupt once per 65536
  // clocks, and the tick handler sends no end of interrupt of its own then.
  static int others;
  // Static so that the lambda can reach it without a capture; set to zero here for when the test
  // is repeated in one process.
  others = 0;
  // Must come before start, which saves the vector it finds as the old routine.
  dos_set_vector(8, routine_address([] {
                   ++others;
                   outportb(pc::port(pc::Port::pic_command), pc::Pic8259::kNonSpecificEoi);
                 }));
  volatile std::uint16_t timeCnt = 0;
  start(timeCnt);
  log_ports();
  read_until(pc::seconds(1));
  EXPECT_NEAR(others, kBiosTicksPerSecond, 1.0);
  const std::vector<pc::PortAccess> eois =
      writes_to(pc::port(pc::Port::pic_command), pc::port(pc::Port::pic_command));
  // One second gives about 51,900 interrupts, below the ceiling of 65535, so timeCnt is still a
  // true count of them. It includes the ones passed on.
  EXPECT_EQ(static_cast<int>(eois.size()), timeCnt);  // one per interrupt, from one of the two
  EXPECT_EQ(pc.pic().isr(), 0);
}

}  // namespace
}  // namespace qx_test
