// The PC on a host clock: real time read at every port access, a live line and typed keys.
// The clock and the line are the test's.
#include "tests/support/live_pc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/pc.h"

namespace pc {
namespace {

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
  EXPECT_FALSE(pc.line().ended());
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

TEST_F(LivePcTest, TypedKeysAreLookedForOnceAMillisecondAndWaitFromTheKbhitThatFindsThem) {
  FakeKeys keys;
  pc.keys().connect_typed(&keys);
  EXPECT_FALSE(pc.kbhit());  // looked: nothing typed
  keys.bytes = {'7', 27};
  read_at(999'000);
  EXPECT_FALSE(pc.kbhit());  // not looked for again yet
  read_at(1'000'000);
  EXPECT_TRUE(pc.kbhit());
  EXPECT_TRUE(pc.kbhit());  // a waiting key stays waiting: the next is not taken yet
  EXPECT_EQ(pc.getch(), '7');
  EXPECT_FALSE(pc.kbhit());
  read_at(2'000'000);
  EXPECT_TRUE(pc.kbhit());
  EXPECT_EQ(pc.getch(), 27);
  keys.bytes = {KeyInput::kEnd};
  read_at(3'000'000);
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
