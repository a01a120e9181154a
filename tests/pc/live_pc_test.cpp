// The PC on a host clock: real time read at every port access, a live line, typed keys and
// the frames measured across a gap. The clock and the line are the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc/host_clock.h"
#include "pc/lines/event_list_source.h"
#include "pc/pc.h"

namespace pc {

bool operator==(const GapFrame& a, const GapFrame& b) {
  return a.frame == b.frame && a.start == b.start && a.gap == b.gap;
}
void PrintTo(const GapFrame& g, std::ostream* out) {
  *out << "{frame " << g.frame << ", start " << g.start << ", gap " << g.gap << "}";
}

namespace {

constexpr std::uint16_t kStatusPort = 0x379;
constexpr std::uint64_t kOriginNs = 5'000'000'000;  // the host clock when the PC starts on it
constexpr Units kFastPeriod = 23 * kUnitsPerPitClock;

class FakeClock final : public HostClock {
 public:
  std::uint64_t monotonic_ns() override { return ns; }
  std::uint64_t ns = kOriginNs;
};

// A live line whose changes appear when the test publishes them.
class FakeLiveLine final : public LineSource {
 public:
  TimeBase time_base() const override { return TimeBase{1, 1'000'000'000}; }
  bool live() const override { return true; }
  LineStatus next(LineEvent& event) override {
    ++asked;
    if (changes.empty()) return LineStatus::pending;
    event = changes.front();
    changes.pop_front();
    return LineStatus::change;
  }
  const std::string& error() const override { return m_error; }
  std::deque<LineEvent> changes;
  int asked = 0;

 private:
  std::string m_error;
};

class FakeKeys final : public KeyInput {
 public:
  int read_byte() override {
    if (bytes.empty()) return kNone;
    const int byte = bytes.front();
    bytes.pop_front();
    return byte;
  }
  std::deque<int> bytes;
};

class Watcher final : public LineWatcher {
 public:
  void changed(Units at, std::uint8_t level) override { seen.push_back({at, level}); }
  struct Change {
    Units at;
    std::uint8_t level;
    bool operator==(const Change&) const = default;
  };
  std::vector<Change> seen;
};

std::uint8_t pin13(std::uint8_t status) {
  return (status >> 4) & 1;
}

class LivePcTest : public testing::Test {
 protected:
  void SetUp() override {
    install_pc(&pc);
    s_calls.clear();
    pc.run_on_host_clock(&clock);
    pc.connect_line(&line);
    pc.set_vector(0x08, pc.routine_address(&counting_routine));
  }
  void TearDown() override { install_pc(nullptr); }

  static void counting_routine() {
    s_calls.push_back(current_pc().now());
    current_pc().out(0x20, 0x20);
  }
  // Counter 0 to mode 3 with `divisor`, all at the clock's present reading.
  void program_timer(std::uint16_t divisor) {
    pc.out(0x43, 0x36);
    pc.out(0x40, static_cast<std::uint8_t>(divisor));
    pc.out(0x40, static_cast<std::uint8_t>(divisor >> 8));
  }
  std::uint8_t read_at(std::uint64_t ns_after_origin) {
    clock.ns = kOriginNs + ns_after_origin;
    return pin13(pc.in(kStatusPort));
  }

  FakeClock clock;
  FakeLiveLine line;
  Pc pc;
  static inline std::vector<Units> s_calls;
};

TEST_F(LivePcTest, EachAccessActsAtTheHostTimeAndTakesTheInterruptsDueByThen) {
  program_timer(23);  // the count is loaded at the origin
  s_calls.clear();
  read_at(100'000);  // 100 us: five periods of 19.28 us have passed
  const Units at = units_from_ns(100'000);
  EXPECT_EQ(pc.now(), at);
  EXPECT_EQ(s_calls, std::vector<Units>(5, at));
  read_at(100'000);  // no time passed: nothing more is due
  EXPECT_EQ(s_calls.size(), 5u);
  read_at(116'000);  // the sixth period ends at 115.68 us
  EXPECT_EQ(s_calls.size(), 6u);
  EXPECT_EQ(pc.now(), units_from_ns(116'000));
}

TEST_F(LivePcTest, ClockThatGoesBackIsHeldWhereItWas) {
  read_at(50'000);
  read_at(40'000);
  EXPECT_EQ(pc.now(), units_from_ns(50'000));
}

TEST_F(LivePcTest, LiveLineIsAskedAtEveryReadAndStampsCountFromTheSameOrigin) {
  EXPECT_EQ(read_at(10'000), 1);
  const int asked = line.asked;
  EXPECT_EQ(read_at(20'000), 1);
  EXPECT_GT(line.asked, asked);  // pending is not the end of a live line
  EXPECT_FALSE(pc.line_ended());
  // Learned late, at 40 us: a fall at 25 us is in force at once, a rise at 45 us from then on.
  line.changes.push_back({kOriginNs + 25'000, 0});
  line.changes.push_back({kOriginNs + 45'000, 1});
  EXPECT_EQ(read_at(40'000), 0);
  EXPECT_EQ(read_at(44'999), 0);
  EXPECT_EQ(read_at(45'000), 1);
  // A change stamped before the origin is in force at the next read.
  line.changes.push_back({kOriginNs - 1, 0});
  EXPECT_EQ(read_at(45'001), 0);
}

TEST_F(LivePcTest, TypedKeysAreWaitingAtTheKbhitThatFindsThem) {
  FakeKeys keys;
  pc.connect_keys(&keys);
  EXPECT_FALSE(pc.kbhit());
  keys.bytes = {'7', 27};
  read_at(1'000);
  EXPECT_TRUE(pc.kbhit());
  EXPECT_TRUE(pc.kbhit());  // a waiting key stays waiting: the next is not taken yet
  EXPECT_EQ(pc.getch(), '7');
  EXPECT_TRUE(pc.kbhit());
  EXPECT_EQ(pc.getch(), 27);
  keys.bytes = {KeyInput::kEnd};
  EXPECT_FALSE(pc.kbhit());
}

TEST_F(LivePcTest, WatcherSeesEachChangeOfPin13AtItsTime) {
  Watcher watcher;
  pc.watch_line(&watcher);
  line.changes = {{kOriginNs + 1'000, 0}, {kOriginNs + 2'000, 0}, {kOriginNs + 3'000, 1}};
  read_at(10'000);
  EXPECT_EQ(watcher.seen,
            (std::vector<Watcher::Change>{{units_from_ns(1'000), 0}, {units_from_ns(3'000), 1}}));
}

// Frames whose reads of the line are further apart than one tick are named, with the
// longest gap; reads outside a frame, and a gap of exactly one tick, are not.
TEST_F(LivePcTest, FramesMeasuredAcrossAGapLongerThanOneTickAreNamed) {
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
      expected.push_back(GapFrame{static_cast<int>(i) + 1, start,
                                  units_from_ns(before + longest) - units_from_ns(before)});
    }
    clock.ns = kOriginNs + now;
    program_timer(0);  // the end of the frame
    now += 300'000;
    read_at(now);
  }
  EXPECT_EQ(pc.frames(), 6);
  EXPECT_EQ(pc.gap_frames(), expected);
  ASSERT_EQ(expected.size(), 3u);  // frames 3, 5 and 6
}

TEST_F(LivePcTest, ChangesThatCameAndWentBetweenTwoReadsAreNamed) {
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
  ASSERT_EQ(pc.hidden_changes().size(), 2u);
  EXPECT_EQ(pc.hidden_changes()[0].at, units_from_ns(80'000));
  EXPECT_EQ(pc.hidden_changes()[0].gap, units_from_ns(80'000) - units_from_ns(10'000));
  EXPECT_EQ(pc.hidden_changes()[0].changes, 4);
  EXPECT_EQ(pc.hidden_changes()[1].changes, 2);  // a change to the same level is none
}

TEST(LivePc, LowLineAtTheSlowRateIsNoFrame) {
  FakeClock clock;
  FakeLiveLine line;
  Pc pc;
  pc.run_on_host_clock(&clock);
  line.changes.push_back({kOriginNs, 0});
  pc.connect_line(&line);
  for (int r = 0; r < 5; ++r) {
    clock.ns += 1'000'000;
    EXPECT_EQ(pin13(pc.in(kStatusPort)), 0);
  }
  EXPECT_EQ(pc.frames(), 0);
  EXPECT_TRUE(pc.gap_frames().empty());
}

TEST(LivePc, HostTimeRoundsAsLineStampsDoAndConvertsBack) {
  for (std::uint64_t ns : {0ull, 1ull, 999ull, 1'000ull, 123'456'789ull, 86'400'000'000'000ull}) {
    SCOPED_TRACE(ns);
    const Units units = units_from_ns(ns);
    EXPECT_EQ(units, to_units(ns, TimeBase{1, 1'000'000'000}));
    EXPECT_EQ(ns_from_units(units), ns);
  }
}

}  // namespace
}  // namespace pc
