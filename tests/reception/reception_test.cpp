// The whole program on the emulated PC: frames in, screen and file out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "app/screen.h"
#include "lines/vcd/vcd_source.h"
#include "pc/bios.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "pc/memory.h"
#include "run_harness.h"

namespace {

using lines::LineBuilder;
using qx_test::BreakingLine;
using qx_test::kAddress378;
using qx_test::Key;
using qx_test::keys_line;
using qx_test::Outcome;
using qx_test::run_to_file;

std::string utf8(const std::string& cp866) {
  return app::cp866_to_utf8(cp866);
}

// The fast timer interrupts every 23 input clocks of the 8253.
constexpr pc::Units kTick = 23 * pc::kUnitsPerPitClock;

// The first idle passes read the line at 3, 7, 11 ... us (three timer writes, then the read),
// so a fall at 4003 us is seen by the read at 4003 us, one microsecond after the divisor's
// second byte restarted the period. The read at r that sees the rise is followed by the
// interrupts due up to r + 1 us: a low run of d us (d whole) counts floor((d + 2) us / tick).
constexpr std::uint64_t kFallAtRead = 4003;
std::uint64_t ticks_of_low_run(std::uint64_t d_us) {
  return static_cast<std::uint64_t>(pc::microseconds(static_cast<std::int64_t>(d_us) + 2) / kTick);
}

TEST(Reception, EveryKeyOfTheTableIsShownAndWritten) {
  std::string views;
  for (const KeyCode& code : keyCodes) views.push_back(static_cast<char>(code.View));
  lines::EventListSource line = keys_line(views).build();
  const Outcome outcome = run_to_file(&line);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.screen, kAddress378 + views);
  EXPECT_EQ(outcome.file, views);
  EXPECT_EQ(utf8(outcome.file), "0123456789#*ПС♣☺+-▲▼AB");
}

TEST(Reception, LowRunAtTheLimitIsStoredAndOneTickMoreIsALineFault) {
  ASSERT_EQ(ticks_of_low_run(7727), 400u);
  ASSERT_EQ(ticks_of_low_run(7728), 401u);
  struct Case {
    std::uint64_t low_us;
    std::string text;
  };
  const Case cases[] = {
      {7727, "(8.00)"},  // 400 ticks: a run, matching nothing
      {7728, "(8.02)"},  // the read that sees the rise is followed by the 401st tick
      {7729, "?"},       // still low after 401 ticks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low_us);
    LineBuilder builder;
    builder.idle(kFallAtRead).low(c.low_us).idle(100'000);
    lines::EventListSource line = builder.build();
    const Outcome outcome = run_to_file(&line);
    EXPECT_EQ(outcome.file, c.text);
  }
}

TEST(Reception, EscIsHonouredOnlyOnIdlePasses) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string file;
  };
  // "3" from 50 ms to 55 ms, a line fault from 100 ms to 3 s, then "5" at 3.5 s.
  LineBuilder builder;
  builder.idle(50'000).frame(qx_test::key_runs_us('3')).idle(45'000).low(2'900'000);
  builder.idle(500'000).frame(qx_test::key_runs_us('5')).idle(1'000'000);
  const Case cases[] = {
      {"ESC during a frame ends reception after it", {{pc::microseconds(52'000), 27}}, "3"},
      {"ESC during the fault wait waits for the idle line", {{pc::seconds(1), 27}}, "3?"},
      {"other keys are read and dropped", {{pc::microseconds(52'000), 'x'}}, "3?5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines::EventListSource line = builder.build();
    const Outcome outcome = run_to_file(&line, c.keys);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.file, c.file);
  }
}

TEST(Reception, LineFaultRecoversWhenTheLineReturnsToIdle) {
  LineBuilder builder;
  builder.idle(50'000).low(20'000).idle(50'000).frame(qx_test::key_runs_us('3')).idle(50'000);
  lines::EventListSource line = builder.build();
  const Outcome outcome = run_to_file(&line);
  EXPECT_EQ(outcome.screen, kAddress378 + "?3");
  EXPECT_EQ(outcome.file, "?3");
}

TEST(Reception, LineStuckLowEndsReceptionTenSecondsOfTicksAfterTheFault) {
  LineBuilder builder;
  builder.idle(50'000).frame(qx_test::key_runs_us('1')).idle(50'000).low(30'000'000);
  lines::EventListSource line = builder.build();
  const Outcome outcome = run_to_file(&line, {{pc::seconds(5), 27}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.file, "1?");
  // The fault is seen 401 ticks after the last fall; the wait then counts 500 000 more.
  const pc::Units fall = pc::microseconds(builder.events().back().time);
  const pc::Units expected = fall + 401 * kTick + 500'000 * kTick;
  EXPECT_GE(outcome.end, expected);
  EXPECT_LT(outcome.end, expected + 2 * kTick);
}

TEST(Reception, TheFastRateRunsOnlyWhileVector08hNamesTheHandler) {
  // Through idle passes, frames, a frame of too many runs, a line fault and its wait, and the
  // shutdown: at every port access, the BIOS's routine has the timer only at the slow rate
  // (a fast interrupt that reached it would count a whole BIOS tick).
  class Watch : public pc::BusWatcher {
   public:
    explicit Watch(const pc::Pc& pc) : m_pc(pc) {}
    void accessed(const pc::PortAccess&) override {
      const FarPtr vector = m_pc.get_vector(8);
      const bool bios = vector.segment == pc::kBiosTimerRoutine.segment &&
                        vector.offset == pc::kBiosTimerRoutine.offset;
      const std::uint32_t divisor = m_pc.pit().divisor(0);
      if (bios && divisor != 0 && divisor < 0xFFFF) ++faults;
      if (!bios) ++handled;
    }
    int faults = 0;
    int handled = 0;

   private:
    const pc::Pc& m_pc;
  };
  LineBuilder builder;
  builder.idle(20'000).frame(qx_test::key_runs_us('3')).idle(20'000);
  std::vector<std::uint64_t> too_many(12, 834);
  too_many.push_back(5006);  // read as the key 3
  builder.frame(too_many).idle(20'000);
  builder.low(20'000).idle(20'000).frame(qx_test::key_runs_us('5')).idle(20'000);
  lines::EventListSource line = builder.build();
  app::Run run({{}, &line, {}});
  Watch watch(run.pc());
  run.pc().watch_bus(&watch);
  const Outcome outcome = qx_test::run_to_file(run);
  run.pc().unwatch_bus(&watch);
  EXPECT_EQ(outcome.file, "3?3?5");
  EXPECT_GT(watch.handled, 0);
  EXPECT_EQ(watch.faults, 0);
}

TEST(Reception, KeysTypedDuringTheFaultWaitAreNotReadThenAndNotLeftForTheNextProgram) {
  LineBuilder builder;
  builder.idle(50'000).low(30'000'000);
  lines::EventListSource line = builder.build();
  app::Run run({{}, &line, {{pc::seconds(2), 27}, {pc::seconds(3), 'x'}}});
  const Outcome outcome = qx_test::run_to_file(run);
  EXPECT_EQ(outcome.file, "?");
  EXPECT_GT(outcome.end, pc::seconds(9));  // the ESC did not end the wait (500 000 ticks)
  EXPECT_FALSE(run.pc().keyboard().has_key(run.pc().now()));
}

TEST(Reception, TheBiosTimeOfDayKeepsTimeThroughFramesAndTheFaultWait) {
  // The fast tick runs while frames are measured and through the fault wait: the BIOS still
  // counts 18.2065 ticks a second. (An idle pass here takes less than a tick, and each one
  // starts the timer's period afresh, so the idle line is kept short.)
  LineBuilder builder;
  builder.idle(1'000).frame(qx_test::key_runs_us('1')).idle(9'000).low(30'000'000);
  lines::EventListSource line = builder.build();
  app::Run run({{}, &line, {}});
  const Outcome outcome = qx_test::run_to_file(run);
  EXPECT_EQ(outcome.file, "1?");
  const std::uint32_t ticks =
      run.pc().peek(pc::kBdaSegment, pc::kBdaTimerTicks) |
      static_cast<std::uint32_t>(run.pc().peek(pc::kBdaSegment, pc::kBdaTimerTicks + 2)) << 16;
  EXPECT_NEAR(ticks, static_cast<double>(outcome.end / pc::kUnitsPerPitClock) / 65536, 1.0);
}

TEST(Reception, TwelfthRunIsRefusedAndTheNextFrameStartsInTheMiddle) {
  std::vector<std::uint64_t> runs(12, 834);
  runs.push_back(5006);  // the 13th run, low: read as the first run of a new frame
  LineBuilder builder;
  builder.idle(50'000).frame(runs).idle(50'000);
  lines::EventListSource line = builder.build();
  const Outcome outcome = run_to_file(&line);
  EXPECT_EQ(outcome.file, "?3");
}

TEST(Reception, FileIsCutIntoLinesOf80) {
  for (const int count : {0, 80, 81, 160}) {
    SCOPED_TRACE(count);
    lines::EventListSource line =
        keys_line(std::string(static_cast<std::size_t>(count), '3')).build();
    const Outcome outcome = run_to_file(&line);
    std::string expected;
    for (int i = 0; i < count; ++i) {
      if (i > 0 && i % 80 == 0) expected += "\r\n";
      expected += '3';
    }
    EXPECT_TRUE(outcome.file_exists);
    EXPECT_EQ(outcome.file, expected);
  }
}

TEST(Reception, FullBufferEndsReceptionAndEverythingAppendedIsWritten) {
  // Frames of 11 runs of 7.5 ms match nothing and append "(" and 11 runs of 389 or 390 ticks
  // ("7.78 " or "7.80 "): 56 bytes each.
  LineBuilder builder;
  for (int frame = 0; frame < 1100; ++frame) {
    builder.idle(10'000).frame(std::vector<std::uint64_t>(11, 7'500));
  }
  builder.idle(10'000);
  lines::EventListSource line = builder.build();
  const Outcome outcome = run_to_file(&line);
  EXPECT_EQ(outcome.status, 0);
  // The 1070th frame's "(" finds 59 864 bytes, still below 60 000 - 100; its ")" finds 59 920,
  // so its runs stay in the buffer with their trailing space.
  const std::string no_room =
      "\n\x8d\xa5\xe2 \xac\xa5\xe1\xe2\xa0 \xa4\xab\xef \xe2\xa5\xaa\xe1\xe2\xa0 \xa2 "
      "\xa1\xe3\xe4\xa5\xe0\xa5!\n";
  ASSERT_GE(outcome.screen.size(), no_room.size());
  EXPECT_EQ(outcome.screen.substr(outcome.screen.size() - no_room.size()), no_room);
  std::string file = outcome.file;
  for (std::size_t at = file.find("\r\n"); at != std::string::npos; at = file.find("\r\n", at)) {
    file.erase(at, 2);
  }
  ASSERT_EQ(file.size(), 1070u * 56u);
  EXPECT_EQ(file.substr(0, 3), "(7.");
  EXPECT_EQ(file.substr(55, 2), ")(");
  EXPECT_EQ(file.back(), ' ');
}

TEST(Reception, EscBeforeAnyFrameLeavesAnEmptyFile) {
  lines::EventListSource line = LineBuilder().idle(1'000'000).build();
  const Outcome outcome = run_to_file(&line, {{0, 27}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.screen, kAddress378);
  EXPECT_TRUE(outcome.file_exists);
  EXPECT_EQ(outcome.file, "");
}

TEST(Reception, AnIdleStretchOfAHundredMillionSecondsIsJumpedStraightOver) {
  // "3", a hundred million seconds of idle line, "5", and a line that ends just inside the
  // emulated clock's range (its end plus the ESC a second later stays in 64 bits).
  struct Case {
    std::uint64_t idle_us;
    std::uint64_t tail_us;
  };
  const std::uint64_t range_us = static_cast<std::uint64_t>(pc::kClockEndSeconds) * 1'000'000;
  for (const Case c : {Case{100'000'000'000'000, 50'000}, Case{range_us - 200'000, 0}}) {
    SCOPED_TRACE(c.idle_us);
    LineBuilder builder = keys_line("3");
    builder.idle(c.idle_us).frame(qx_test::key_runs_us('5'));
    builder.idle(range_us - builder.now() < c.tail_us ? 0 : c.tail_us);
    lines::EventListSource line = builder.build();
    pc::PcConfig config;
    config.skip_repeats = true;
    app::Run run({config, &line, {}});
    const Outcome outcome = qx_test::run_to_file(run);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(run.pc().line().failed()) << run.pc().line().error();
    if (c.tail_us != 0) {
      EXPECT_EQ(outcome.file, "35");
      EXPECT_LT(run.pc().skip_stats().jumps, 100'000u);  // not one a second
    }
  }
}

TEST(Reception, TwoReplaysGiveTheSameBytes) {
  LineBuilder builder = keys_line("0123456789");
  builder.low(20'000).idle(50'000).frame({41 * 20, 41 * 20, 41 * 20}).idle(50'000);
  lines::EventListSource first = builder.build();
  lines::EventListSource second = builder.build();
  const Outcome a = run_to_file(&first);
  const Outcome b = run_to_file(&second);
  EXPECT_EQ(a.screen, b.screen);
  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.end, b.end);
}

TEST(Reception, BreakEndsReceptionThroughTheNormalShutdown) {
  // "0123" then a line fault that lasts 20 s; Ctrl-C comes during "3" or during the fault wait.
  LineBuilder builder = keys_line("0123");
  builder.low(20'000'000).idle(100'000).frame(qx_test::key_runs_us('5')).idle(100'000);
  // The PC asks for a change one ahead: for change n when it applies change n - 1.
  const std::size_t fault = builder.events().size() - 6;  // the fall that starts the fault
  struct Case {
    std::size_t break_at;
    const char* file;
  };
  for (const Case& c :
       {Case{fault, "0123"} /* during "3" */, Case{fault + 2, "0123?"} /* in the wait */}) {
    const std::size_t break_at = c.break_at;
    SCOPED_TRACE(break_at);
    BreakingLine line(builder.build(), break_at);
    app::Run run({{}, &line, {}});
    pc::Pc& machine = run.pc();
    line.attach(&machine);
    const Outcome outcome = qx_test::run_to_file(run);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.file, c.file);
    EXPECT_LT(machine.now(), pc::seconds(5));  // not the fault wait's 10 s
    // The BIOS's timer routine and its slow rate are back.
    const FarPtr vector = machine.get_vector(8);
    EXPECT_EQ(vector.segment, 0xF000);
    EXPECT_EQ(vector.offset, 0xFEA5);
    EXPECT_EQ(machine.pit().divisor(0), 65535u);
  }
}

TEST(Reception, RecordingFromALogicAnalyzerGivesItsKeys) {
  std::string error;
  std::unique_ptr<lines::LineSource> line =
      lines::open_vcd(std::string(QX_FIXTURES) + "/handset_keys.vcd#TXD", error);
  ASSERT_TRUE(line) << error;
  const Outcome outcome = run_to_file(line.get());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(utf8(outcome.file), "0123456789*#+-ABПС♣☺▲▼");
}

}  // namespace
