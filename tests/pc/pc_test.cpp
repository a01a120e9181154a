/*
 * Runs the whole emulated PC as a program would, through port accesses, BIOS calls and interrupt
 * vectors, and checks what happens at which moment. Time moves only with the program's port
 * accesses, 1 us each, so a test steps the clock by reading the status port, and interrupts and
 * line changes take effect at such readings. PcTest installs its PC as the current one, so that an
 * interrupt routine, a plain function, can reach it and note its calls in static members. The
 * PcLine tests build their own PC and connect a line to it.
 */
#include "pc/pc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lines/event_list_source.h"
#include "pc/bios.h"
#include "pc/port_log.h"
#include "tests/support/pc_names.h"

namespace pc {
namespace {

using lines::EventListSource;
using lines::LineBuilder;

constexpr Units kUs = kUnitsPerMicrosecond;
// The start-up rate: the counter runs with its largest divisor, 65536.
constexpr Units kSlowPeriod = 65536 * kUnitsPerPitClock;
constexpr TimeBase kNanoseconds{1, 1'000'000'000};

// The number of timer interrupts due by `reading` for a counter loaded at `h`.
Units due_by(Units reading, Units h, Units period) {
  // The first interrupt comes one full period after the load, not at it: a reading at h gives 0,
  // one at h + period gives 1.
  return reading < h ? 0 : (reading - h) / period;
}

std::uint32_t bios_ticks(const Pc& pc) {
  // The count is 32 bits kept as two words, the low one first.
  return pc.peek(kBdaSegment, kBdaTimerTicks) |
         static_cast<std::uint32_t>(pc.peek(kBdaSegment, kBdaTimerTicks + 2)) << 16;
}

// Counter 0 to mode 3 with `divisor`, as the program does it; returns when the count is loaded.
Units program_timer(Pc& pc, std::uint16_t divisor) {
  pc.out(Port::pit_control, 0x36);
  pc.out(Port::pit_counter0, static_cast<std::uint8_t>(divisor));
  // Taken before the second byte is written, because an access acts at the time it starts and the
  // clock moves on afterwards. That byte completes the count, so this is the moment of loading.
  const Units h = pc.now();
  pc.out(Port::pit_counter0, static_cast<std::uint8_t>(divisor >> 8));
  return h;
}

// A line whose changes are given, and whose last word is `last` (end, pending or error).
class ScriptedLine final : public LineSource {
 public:
  ScriptedLine(std::vector<LineEvent> events, LineStatus last, std::string error = {})
      : m_events(std::move(events)), m_last(last), m_error(std::move(error)) {}
  TimeBase time_base() const override { return kNanoseconds; }
  LineStatus next(LineEvent& event) override {
    if (m_next < m_events.size()) {
      event = m_events[m_next++];
      return LineStatus::change;
    }
    // Once the list is used up, each further call gives the same last word. The time is left at 0,
    // so a test can tell that an end after pending is taken from the last change and not from
    // here.
    event.time = 0;
    return m_last;
  }
  const std::string& error() const override { return m_error; }

 private:
  std::vector<LineEvent> m_events;
  LineStatus m_last;
  std::string m_error;
  std::size_t m_next = 0;
};

// A PC with the program's hardware calls going to it, and a routine that notes its calls.
class PcTest : public testing::Test {
 protected:
  void SetUp() override {
    install_pc(&pc);
    // The notes are static and outlive each test's object, so they are reset here.
    s_calls.clear();
    s_send_eoi = true;
  }
  // Uninstalled before the PC is destroyed along with the fixture, so that no current PC is left
  // dangling.
  void TearDown() override { install_pc(nullptr); }

  // Records the clock at each call; sends the EOI unless told not to.
  static void noting_routine() {
    s_calls.push_back(current_pc().now());
    if (s_send_eoi) current_pc().out(Port::pic_command, Pic8259::kNonSpecificEoi);
  }
  // Stops at the first reading at or after the time, so it overshoots by less than 1 us.
  void read_until(Units time) {
    while (pc.now() < time) pc.in(kStatusPort);
  }

  Pc pc;
  static inline std::vector<Units> s_calls;
  static inline bool s_send_eoi = true;
};

TEST_F(PcTest, OnlyPortAccessesTakeTimeOneMicrosecondEach) {
  EXPECT_EQ(pc.now(), 0);
  pc.peek(kBdaSegment, kBdaLpt1);
  pc.poke(0x2000, 0, 1);
  pc.get_vector(8);
  pc.set_vector(0x60, kBiosIretRoutine);
  pc.kbhit();
  pc.getch();
  pc.equipment_list();
  pc.routine_address(noting_routine);
  EXPECT_EQ(pc.now(), 0);
  PortLog log(pc);
  pc.in(kStatusPort);
  pc.out(kLpt, 0x55);
  pc.in(0x1234);
  EXPECT_EQ(pc.now(), 3 * kUs);
  // Each access is logged with the time it starts: the third at 2 us, though the clock then stands
  // at 3 us. Port 1234h has nothing behind it and reads FFh.
  const std::vector<PortAccess> expected = {{0, kStatusPort, 0x7F, false, false},
                                            {kUs, kLpt, 0x55, true, false},
                                            {2 * kUs, 0x1234, 0xFF, false, false}};
  EXPECT_EQ(log.accesses(), expected);
}

TEST_F(PcTest, StartsAsTheBiosLeavesIt) {
  const FarPtr timer = pc.get_vector(8);
  EXPECT_EQ(timer.segment, 0xF000);
  EXPECT_EQ(timer.offset, 0xFEA5);
  EXPECT_EQ(pc.peek(kBdaSegment, kBdaLpt1), kLpt);
  EXPECT_EQ(pc.pic().vector_base(), 0x08);
  EXPECT_EQ(pc.pic().imr() & 1, 0);
  EXPECT_EQ(pc.pit().mode(0), 3);
  EXPECT_EQ(pc.pit().divisor(0), 65536u);
  EXPECT_EQ(pc.in(kStatusPort), 0x7F);  // nothing connected: pin 13 floats high
}

TEST(Pc, EquipmentWordAndLpt1AddressFollowTheConfiguration) {
  for (std::uint8_t printers = 0; printers <= 3; ++printers) {
    SCOPED_TRACE(printers);
    Pc pc(PcConfig{printers, 0x278});
    // The printer count is the top two bits of the word, which is why it runs from 0 to 3.
    EXPECT_EQ(pc.equipment_list() >> 14, printers);
    EXPECT_EQ(pc.peek(kBdaSegment, kBdaLpt1), 0x278);
    EXPECT_EQ(pc.in(0x279), 0x7F);
    EXPECT_EQ(pc.in(kStatusPort), 0xFF);  // nothing answers at 379h: LPT1 is at 278h
  }
}

TEST_F(PcTest, BiosCountsTicksAtTheStartUpRateFromTimeZero) {
  // Mismatches are counted because the loop makes about a million reads, and an expectation in it
  // could report each one.
  int wrong = 0;
  while (pc.now() < seconds(1) + 10 * kUs) {
    pc.in(kStatusPort);
    if (bios_ticks(pc) != static_cast<std::uint32_t>(pc.now() / kSlowPeriod)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  // A period is about 54.9 ms, so 18 whole ones fit in a second.
  EXPECT_EQ(bios_ticks(pc), 18u);
}

TEST_F(PcTest, BiosTickWrapsAtMidnight) {
  // Sets the count to the last tick of the day, so that the next one brings it back to 0 and
  // raises the rollover flag.
  pc.poke(kBdaSegment, kBdaTimerTicks, static_cast<std::uint16_t>(kBiosTicksPerDay - 1));
  pc.poke(kBdaSegment, kBdaTimerTicks + 2,
          static_cast<std::uint16_t>((kBiosTicksPerDay - 1) >> 16));
  read_until(kSlowPeriod);
  EXPECT_EQ(bios_ticks(pc), 0u);
  EXPECT_EQ(pc.peek_byte(kBdaSegment, kBdaTimerRollover), 1);
}

TEST_F(PcTest, InterruptsAreTakenAtTheFirstReadingAtOrAfterTheirTimeAndTakeNoTime) {
  pc.set_vector(8, pc.routine_address(noting_routine));
  const Units h = program_timer(pc, 23);
  PortLog log(pc);
  read_until(microseconds(200));
  ASSERT_EQ(s_calls.size(), static_cast<std::size_t>(due_by(pc.now(), h, kFastPeriod)));
  std::vector<PortAccess> eois;
  for (const PortAccess& access : log.accesses()) {
    // The flag marks accesses made from inside an interrupt routine, which separates its EOIs from
    // the program's own status reads.
    if (access.interrupt) eois.push_back(access);
  }
  ASSERT_EQ(eois.size(), s_calls.size());
  for (std::size_t k = 0; k < s_calls.size(); ++k) {
    SCOPED_TRACE(k);
    // The load is at 2 us, after two accesses, and a period is about 19.28 us. The first interrupt
    // is thus due at 21.28 us and taken at the reading at 22 us.
    const Units due = h + static_cast<Units>(k + 1) * kFastPeriod;
    // The first reading at or after the due time: a whole number of microseconds.
    const Units reading = (due + kUs - 1) / kUs * kUs;
    EXPECT_EQ(s_calls[k], reading);
    // The EOI carries the same time as the reading that let the interrupt in, since accesses made
    // by a routine do not move the clock.
    EXPECT_EQ(eois[k],
              (PortAccess{reading, port(Port::pic_command), Pic8259::kNonSpecificEoi, true, true}));
  }
}

TEST_F(PcTest, RoutineWithoutEoiBlocksTheTimerUntilTheProgramSendsOne) {
  s_send_eoi = false;
  pc.set_vector(8, pc.routine_address(noting_routine));
  program_timer(pc, 23);
  read_until(microseconds(500));
  // About 25 periods have passed, but without an EOI the controller still holds the first
  // interrupt in service.
  EXPECT_EQ(s_calls.size(), 1u);
  // The controller remembers one request per line, so the two dozen periods missed bring one more
  // call, not one each.
  pc.out(Port::pic_command, Pic8259::kNonSpecificEoi);
  // The request held meanwhile goes in as soon as that access is over, and blocks again.
  ASSERT_EQ(s_calls.size(), 2u);
  EXPECT_EQ(s_calls[1], pc.now());
  read_until(microseconds(1000));
  EXPECT_EQ(s_calls.size(), 2u);
}

TEST_F(PcTest, MaskedTimerRequestWaitsForTheMaskToOpen) {
  pc.set_vector(8, pc.routine_address(noting_routine));
  // Bit 0 set masks the timer. The later FCh differs from this only in clearing that bit.
  pc.out(Port::pic_data, 0xFD);
  program_timer(pc, 23);
  read_until(microseconds(300));
  EXPECT_TRUE(s_calls.empty());
  pc.out(Port::pic_data, 0xFC);
  // Some fifteen periods went by under the mask, and they leave a single request.
  EXPECT_EQ(s_calls.size(), 1u);
}

TEST_F(PcTest, ControlWordStopsTimerInterruptsUntilTheCountIsComplete) {
  pc.out(Port::pit_control, 0x36);
  read_until(seconds(1));
  // Half a count does not start the counter, so no tick comes in the second that follows either.
  pc.out(Port::pit_counter0, 0x00);
  read_until(seconds(2));
  EXPECT_EQ(bios_ticks(pc), 0u);
  const Units h = pc.now();
  pc.out(Port::pit_counter0, 0x80);  // 8000h
  const Units period = 0x8000 * kUnitsPerPitClock;
  // Stopping 1 us short ends strictly before the first interrupt is due, as the overshoot is less
  // than 1 us.
  read_until(h + period - kUs);
  EXPECT_EQ(bios_ticks(pc), 0u);
  read_until(h + 3 * period);
  EXPECT_EQ(bios_ticks(pc), 3u);
}

struct LevelCase {
  const char* name;
  std::vector<LineEvent> events;    // in nanoseconds
  std::vector<std::uint8_t> reads;  // status bit 4 at reads made at 0, 1, 2 ... us
};

TEST(PcLine, ReadGivesTheLevelInForceAtItsTime) {
  const LevelCase cases[] = {
      {"change at a read's time is seen by it", {{3000, 0}}, {1, 1, 1, 0, 0}},
      {"change just after is seen by the next", {{3001, 0}}, {1, 1, 1, 1, 0}},
      {"change at zero", {{0, 0}}, {0, 0}},
      {"a glitch between reads is missed", {{1200, 0}, {1800, 1}}, {1, 1, 1}},
      {"the last change before a read wins", {{1200, 0}, {1500, 1}, {1900, 0}}, {1, 1, 0}},
      {"a level equal to the current one", {{1000, 1}, {2000, 0}}, {1, 1, 0}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The line ends at 1 ms, long after the last read, so its end plays no part here.
    EventListSource line(c.events, 1'000'000, kNanoseconds);
    Pc pc;
    pc.connect_line(&line);
    std::vector<std::uint8_t> reads;
    // Each case has a new PC starting at 0, so read i is made at i us. Bit 4 of the status is pin
    // 13.
    for (std::size_t i = 0; i < c.reads.size(); ++i) reads.push_back((pc.in(kStatusPort) >> 4) & 1);
    EXPECT_EQ(reads, c.reads);
  }
}

TEST(PcLine, EndIsRecordedAndTheKeyAfterItIsWaitingFromEndPlusDelay) {
  EventListSource line({{2000, 0}}, 5000, kNanoseconds);
  Pc pc;
  pc.connect_line(&line);
  pc.keys().press_after_line_end(microseconds(10), 27);
  // Checks kbhit from 1 us to 14 us. The key is due at 5 + 10 = 15 us, which the one read after
  // the loop reaches.
  while (pc.now() < microseconds(14)) {
    pc.in(kStatusPort);
    EXPECT_FALSE(pc.kbhit()) << pc.now();
  }
  EXPECT_TRUE(pc.line().ended());
  EXPECT_EQ(pc.line().end(), microseconds(5));
  pc.in(kStatusPort);
  EXPECT_TRUE(pc.kbhit());
  EXPECT_EQ(pc.getch(), 27);
  EXPECT_EQ(pc.in(kStatusPort), 0x6F);  // the line keeps its last level
  EXPECT_FALSE(pc.line().failed());
  EXPECT_FALSE(pc.break_pressed());
}

TEST(PcLine, EndIsFoundByKbhitWithoutReadingTheLine) {
  EventListSource line({}, 0, kNanoseconds);
  Pc pc;
  // Asked for before there is a line: the key gets its time only when the end is found. Both are
  // at 0, so it is waiting before any port access.
  pc.keys().press_after_line_end(0, 'q');
  pc.connect_line(&line);
  EXPECT_TRUE(pc.kbhit());
  EXPECT_EQ(pc.getch(), 'q');
}

TEST(PcLine, ErrorLeavesTheLineIdleRequestsABreakAndSchedulesNoKey) {
  ScriptedLine line({{2000, 0}}, LineStatus::error, "broken.vcd:7: not a value change");
  Pc pc;
  pc.connect_line(&line);
  pc.keys().press_after_line_end(0, 27);
  EXPECT_EQ(pc.in(kStatusPort), 0x7F);
  EXPECT_EQ(pc.in(kStatusPort), 0x7F);
  // The clock already stands at 2 us, but the failure shows only with the read made at that time,
  // which takes the change and finds the error behind it.
  EXPECT_FALSE(pc.break_pressed());
  EXPECT_EQ(pc.in(kStatusPort), 0x6F);  // the change before the error is still seen
  EXPECT_TRUE(pc.break_pressed());
  EXPECT_TRUE(pc.line().failed());
  EXPECT_EQ(pc.line().error(), "broken.vcd:7: not a value change");
  // A failed line goes back to idle high, unlike one that has ended, which keeps its last level.
  EXPECT_EQ(pc.in(kStatusPort), 0x7F);
  EXPECT_EQ(pc.in(kStatusPort), 0x7F);
  // A failure does not count as an end, so the key tied to the end is never scheduled, even with a
  // delay of 0.
  EXPECT_FALSE(pc.line().ended());
  EXPECT_FALSE(pc.kbhit());
}

TEST(PcLine, ErrorBeforeAnyChangeLeavesTheLineIdleFromTheStart) {
  ScriptedLine line({}, LineStatus::error, "no such device");
  Pc pc;
  pc.connect_line(&line);
  EXPECT_EQ(pc.in(kStatusPort), 0x7F);
  EXPECT_TRUE(pc.break_pressed());
}

TEST(PcLine, PendingFromARecordingEndsItAtItsLastChange) {
  ScriptedLine line({{3000, 0}}, LineStatus::pending);
  Pc pc;
  pc.connect_line(&line);
  pc.keys().press_after_line_end(microseconds(2), 27);
  for (int i = 0; i < 5; ++i) pc.in(kStatusPort);
  // A recording can bring nothing later, so pending closes it at its last change, 3 us. The key
  // follows at 3 + 2 = 5 us, where the five reads have brought the clock. It is not an error, so
  // no break is requested.
  EXPECT_TRUE(pc.line().ended());
  EXPECT_EQ(pc.line().end(), microseconds(3));
  EXPECT_TRUE(pc.kbhit());
  EXPECT_FALSE(pc.break_pressed());
}

TEST_F(PcTest, ScriptedKeyIsWaitingFromItsTime) {
  pc.keys().press(microseconds(3), 'x');
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(pc.kbhit());
    pc.in(kStatusPort);
  }
  EXPECT_TRUE(pc.kbhit());
  EXPECT_EQ(pc.getch(), 'x');
  EXPECT_FALSE(pc.kbhit());
  // With no key waiting, getch returns 0 and does not block.
  EXPECT_EQ(pc.getch(), 0);
}

TEST_F(PcTest, BreakRequestIsSeen) {
  EXPECT_FALSE(pc.break_pressed());
  pc.request_break();
  EXPECT_TRUE(pc.break_pressed());
}

TEST_F(PcTest, FarAddressMapsTheProgramsWordsIntoMemory) {
  volatile std::uint16_t first = 0x1111;
  volatile std::uint16_t second = 0x2222;
  const FarPtr a = pc.far_address(&first);
  const FarPtr b = pc.far_address(&second);
  const FarPtr again = pc.far_address(&first);
  EXPECT_EQ(a.segment, again.segment);
  EXPECT_EQ(a.offset, again.offset);
  EXPECT_NE(Memory::linear(a.segment, a.offset), Memory::linear(b.segment, b.offset));
  EXPECT_EQ(pc.peek(a.segment, a.offset), 0x1111);
  // The mapping works on the variable itself and not on a copy: a poke changes it, and a later
  // assignment to a variable is seen by peek.
  pc.poke(b.segment, b.offset, 0xBEEF);
  EXPECT_EQ(second, 0xBEEF);
  EXPECT_EQ(first, 0x1111);
  first = 0x1234;
  EXPECT_EQ(pc.peek(a.segment, a.offset), 0x1234);
  EXPECT_EQ(pc.peek_byte(a.segment, static_cast<std::uint16_t>(a.offset + 1)), 0x12);
  // The same place through another segment.
  EXPECT_EQ(
      pc.peek(static_cast<std::uint16_t>(a.segment - 1), static_cast<std::uint16_t>(a.offset + 16)),
      0x1234);
}

TEST_F(PcTest, RoutineAddressesAreStablePerRoutine) {
  const FarPtr first = pc.routine_address(noting_routine);
  // A lambda without captures converts to a plain function pointer, so it counts as a second
  // routine.
  const FarPtr other = pc.routine_address([] {});
  const FarPtr again = pc.routine_address(noting_routine);
  EXPECT_EQ(first.segment, again.segment);
  EXPECT_EQ(first.offset, again.offset);
  EXPECT_NE(first.offset, other.offset);
}

TEST(PcDeathTest, VectorNamingNoRoutineIsAProgramBug) {
  // This style runs the test program again for the child process, so the child does not depend on
  // threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // FarPtr takes the offset first, so the address is reported as 1234:5678. The loop runs long
  // enough for a timer interrupt to use the vector, the first being due after about 55 ms.
  EXPECT_DEATH(
      {
        Pc pc;
        pc.set_vector(8, FarPtr{0x5678, 0x1234});
        while (pc.now() < seconds(1)) pc.in(kStatusPort);
      },
      "interrupt 08h.*1234:5678");
}

}  // namespace
}  // namespace pc
