// Live capture's frames measured across a gap, and the changes no read saw, on a PC whose
// host clock and live line are the test's.
#include "app/gap_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/live_pc.h"

namespace app {

void PrintTo(const GapFrame& g, std::ostream* out) {
  *out << "{frame " << g.frame << ", start " << g.start << ", gap " << g.gap
       << (g.could_change ? ", could change" : "") << "}";
}

}  // namespace app

namespace pc {
namespace {

using app::GapFrame;
using app::GapMonitor;

// The live PC with the monitor watching it.
class GapMonitorTest : public LivePcTest {
 protected:
  GapMonitor monitor{pc};
};

TEST_F(GapMonitorTest, FramesMeasuredAcrossAGapLongerThanOneTickAreNamed) {
  const std::uint64_t tick_ns = 19'277;  // one fast period is 19 276.6 ns
  struct Frame {
    std::uint64_t idle_gap_ns;      // before the frame, while the line is high
    std::uint64_t gap_ns;           // between two reads inside the frame
    std::uint64_t lead_ns = 1'000;  // from the last read finding the line high to the first low
  };
  const std::vector<Frame> frames = {
      {500'000, 5'000},     {5'000, 19'276},  // one tick, rounded down: no gap
      {5'000, tick_ns + 1}, {3'000'000, 10'000},
      {5'000, 2'000'000},   {5'000, 5'000, 30'000}};  // late to see the fall
  std::uint64_t now = 0;
  std::vector<GapFrame> expected;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    clock.ns = kOriginNs + now;
    program_timer(23);  // the idle pass
    now += frames[i].idle_gap_ns;
    read_at(now);
    line.changes.push_back({kOriginNs + now + 1'000, 0});
    line.changes.push_back({kOriginNs + now + 200'000, 1});
    now += frames[i].lead_ns;
    ASSERT_EQ(read_at(now), 0) << "frame " << i + 1;
    const Units start = pc.now();
    for (int r = 0; r < 10; ++r) read_at(now += 5'000);
    now += frames[i].gap_ns;
    read_at(now);
    for (int r = 0; r < 10; ++r) read_at(now += 5'000);
    // The gap, between the reads at `before` and `before + longest`.
    const std::uint64_t longest = std::max(frames[i].gap_ns, frames[i].lead_ns);
    const std::uint64_t before = longest == frames[i].gap_ns
                                     ? now - 50'000 - frames[i].gap_ns
                                     : now - 100'000 - frames[i].gap_ns - frames[i].lead_ns;
    if (units_from_ns(before + longest) - units_from_ns(before) > kFastPeriod) {
      // Its one short run matches no key: any gap changes its text.
      expected.push_back(GapFrame{static_cast<int>(i) + 1, start,
                                  units_from_ns(before + longest) - units_from_ns(before), true});
    }
    clock.ns = kOriginNs + now;
    program_timer(0);  // the end of the frame
    now += 300'000;
    read_at(now);
  }
  EXPECT_EQ(monitor.frames(), 6);
  EXPECT_EQ(monitor.gap_frames(), expected);
  ASSERT_EQ(expected.size(), 3u);  // frames 3, 5 and 6
}

TEST_F(GapMonitorTest, ChangesThatCameAndWentBetweenTwoReadsAreNamed) {
  read_at(10'000);
  // A whole frame (four changes) within a 70 us gap; then one change seen, then two unseen
  // that leave the level where it was.
  line.changes = {{kOriginNs + 20'000, 0},
                  {kOriginNs + 30'000, 1},
                  {kOriginNs + 40'000, 0},
                  {kOriginNs + 50'000, 1}};
  EXPECT_EQ(read_at(80'000), 1);
  line.changes = {{kOriginNs + 81'000, 0}};
  EXPECT_EQ(read_at(82'000), 0);
  line.changes = {{kOriginNs + 83'000, 1}, {kOriginNs + 84'000, 1}, {kOriginNs + 85'000, 0}};
  EXPECT_EQ(read_at(90'000), 0);
  ASSERT_EQ(monitor.hidden_changes().size(), 2u);
  EXPECT_EQ(monitor.hidden_changes()[0].at, units_from_ns(80'000));
  EXPECT_EQ(monitor.hidden_changes()[0].gap, units_from_ns(80'000) - units_from_ns(10'000));
  EXPECT_EQ(monitor.hidden_changes()[0].changes, 4);
  EXPECT_EQ(monitor.hidden_changes()[1].changes, 2);  // a change to the same level is none
}

TEST_F(GapMonitorTest, OnlyTheFrameWhoseTextTheGapCouldHaveChangedIsReported) {
  // Two frames of the key "3" (a low run of 5.0058 ms, about 260 ticks), each read every 5 us
  // but for one gap inside the run: 40 us (two ticks) and 2 ms (over a hundred).
  std::uint64_t now = 0;
  for (const std::uint64_t gap_ns : {40'000u, 2'000'000u}) {
    clock.ns = kOriginNs + now;
    program_timer(23);  // the idle pass
    const std::uint64_t fall = now + 10'000;
    const std::uint64_t rise = fall + 5'005'800;
    line.changes.push_back({kOriginNs + fall, 0});
    line.changes.push_back({kOriginNs + rise, 1});
    const std::uint64_t gap_at = fall + 2'000'000;
    for (now += 5'000; now < rise + 9'000'000; now += 5'000) {
      if (now > gap_at && now < gap_at + gap_ns) continue;
      read_at(now);
    }
    clock.ns = kOriginNs + now;
    program_timer(0);  // the end of the frame
  }
  ASSERT_EQ(monitor.gap_frames().size(), 2u);
  EXPECT_FALSE(monitor.gap_frames()[0].could_change);
  EXPECT_TRUE(monitor.gap_frames()[1].could_change);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  monitor.report(out);
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  EXPECT_EQ(report.find("frame 1 "), std::string::npos) << report;
  EXPECT_NE(report.find("frame 2 "), std::string::npos) << report;
  EXPECT_NE(report.find("2 of 2 frames were measured across a gap longer than one tick; 1 of them "
                        "could have changed their text"),
            std::string::npos)
      << report;
}

TEST_F(GapMonitorTest, AGapOfOneTickIsNoneAndALongerOneCountsInWholeTicksRoundedUp) {
  // Counter 0 at 59 659 clocks ticks every 50 ms exactly, so that a gap can be a whole number
  // of ticks to the unit. Each frame is the key "3", one low run (accepted from 201 to 274
  // ticks), read every 10 ms but for one gap; the gap in whole ticks, rounded up, is what its
  // run is made longer and shorter by.
  constexpr std::uint16_t kDivisor = 59'659;
  constexpr std::uint64_t kTickNs = 50'000'000;
  ASSERT_EQ(Units{kDivisor} * kUnitsPerPitClock, units_from_ns(kTickNs));
  struct Case {
    const char* name;
    int run;  // ticks
    std::uint64_t gap_ns;
    bool named;         // measured across a gap
    bool could_change;  // when named
  };
  const Case cases[] = {
      {"one tick exactly is no gap", 273, kTickNs, false, false},
      {"a nanosecond over one tick is two ticks: 275 is out", 273, kTickNs + 1, true, true},
      {"two ticks exactly are two: 274 and 270 are in", 272, 2 * kTickNs, true, false},
      {"a nanosecond over two ticks is three: 275 is out", 272, 2 * kTickNs + 1, true, true},
      {"three ticks exactly are three: 201 is in", 204, 3 * kTickNs, true, false},
      {"a nanosecond over three ticks is four: 200 is out", 204, 3 * kTickNs + 1, true, true},
  };
  constexpr std::uint64_t kMs = 1'000'000;
  std::uint64_t start = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frame = monitor.frames() + 1;
    clock.ns = kOriginNs + start;
    program_timer(kDivisor);  // ends the frame before, if any
    // The ticks fall due at start + n * 50 ms; the reads at start + 1 ms + n * 10 ms find the
    // line low from the one at 51 ms, and high again from the one at (run + 1) * 50 + 1 ms.
    // The program zeroes its counter after its first low read, so that the tick at 50 ms,
    // taken just after it, is not counted: it counts the `run` ticks from 100 ms on.
    const std::uint64_t rise = start + (c.run + 1) * kTickNs - 5 * kMs;
    line.changes.push_back({kOriginNs + start + 45 * kMs, 0});
    line.changes.push_back({kOriginNs + rise, 1});
    const std::uint64_t gap_from = start + 1'001 * kMs;
    const std::uint64_t gap_to = gap_from + c.gap_ns;
    const std::size_t ticks_before = s_calls.size();
    ASSERT_EQ(read_at(start + kMs), 1);
    Units low_read = 0;
    Units high_read = 0;
    for (std::uint64_t t = start + 11 * kMs; t < rise + 100 * kMs; t += 10 * kMs) {
      if (t > gap_from && t < gap_to) continue;
      if (t > gap_to && t - 10 * kMs < gap_to) read_at(gap_to);
      const std::uint8_t level = read_at(t);
      if (level == 0 && low_read == 0) low_read = pc.now();
      if (level == 1 && low_read != 0 && high_read == 0) high_read = pc.now();
    }
    // The ticks the program counts: those due after its first low read up to its first high
    // one.
    const auto counted =
        std::count_if(s_calls.begin() + static_cast<long>(ticks_before), s_calls.end(),
                      [&](Units at) { return at > low_read && at <= high_read; });
    ASSERT_EQ(counted, c.run);
    const std::size_t named_before = monitor.gap_frames().size();
    start = rise + 200 * kMs;
    clock.ns = kOriginNs + start;
    program_timer(0);  // the end of the frame
    ASSERT_EQ(monitor.frames(), frame);
    ASSERT_EQ(monitor.gap_frames().size(), named_before + (c.named ? 1 : 0));
    if (!c.named) continue;
    const GapFrame& named = monitor.gap_frames().back();
    EXPECT_EQ(named.frame, frame);
    EXPECT_EQ(named.gap, units_from_ns(gap_to) - units_from_ns(gap_from));
    EXPECT_EQ(named.could_change, c.could_change);
  }
}

TEST_F(GapMonitorTest, AFrameBeginsOnlyWhileCounterZeroRunsFasterThanTheBiosRate) {
  struct Case {
    const char* name;
    std::uint16_t divisor;  // 0 is 65 536, the BIOS's
    bool frame;
  };
  const Case cases[] = {
      {"the program's rate", 23, true},
      {"the slowest rate faster than the BIOS's", 0xFFFF, true},
      {"the BIOS's rate", 0, false},
  };
  std::uint64_t now = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = monitor.frames();
    clock.ns = kOriginNs + now;
    program_timer(c.divisor);
    ASSERT_EQ(read_at(now += 5'000), 1);
    line.changes.push_back({kOriginNs + now + 1'000, 0});
    line.changes.push_back({kOriginNs + now + 5'000'000, 1});
    for (int r = 0; r < 10; ++r) ASSERT_EQ(read_at(now += 5'000), 0);
    now += 6'000'000;
    ASSERT_EQ(read_at(now), 1);
    EXPECT_EQ(monitor.frames(), frames + (c.frame ? 1 : 0));
  }
}

TEST(GapMonitor, AFrameIsNamedOnlyWhenItsRunsMadeLongerOrShorterByTheGapDecodeOtherwise) {
  Pc pc;
  GapMonitor monitor(pc);
  struct Case {
    const char* name;
    std::vector<std::uint16_t> runs;  // ticks
    std::uint32_t gap_ticks;
    bool could_change;
  };
  // "3" is one low run, accepted from 201 to 274 ticks; "5" is 208, 41, 41.
  const Case cases[] = {
      {"well inside the window", {259}, 2, false},
      {"at its top", {272}, 3, true},
      {"at its bottom", {203}, 3, true},
      {"every run of a key of three", {216, 42, 42}, 2, false},
      {"one run of three near its bound", {216, 44, 42}, 2, true},
      {"a frame that matches no key", {100}, 1, true},
      {"a run the gap takes past the limit", {259, 399}, 2, true},
      {"no runs", {}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitor.could_change(c.runs.data(), static_cast<int>(c.runs.size()), c.gap_ticks),
              c.could_change);
  }
}

TEST(GapMonitor, LowLineAtTheSlowRateIsNoFrame) {
  FakeClock clock;
  FakeLiveLine line;
  Pc pc;
  pc.run_on_host_clock(clock);
  GapMonitor monitor(pc);
  line.changes.push_back({kOriginNs, 0});
  pc.connect_line(&line);
  for (int r = 0; r < 5; ++r) {
    clock.ns += 1'000'000;
    EXPECT_EQ(pin13(pc.in(kStatusPort)), 0);
  }
  EXPECT_EQ(monitor.frames(), 0);
  EXPECT_TRUE(monitor.gap_frames().empty());
}

}  // namespace
}  // namespace pc
