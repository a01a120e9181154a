#include "lines/change_feed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <thread>
#include <vector>

#include "line_events.h"

namespace {

using lines::ChangeFeed;
using lines::LineEvent;
using lines::SampleFeeder;

using Put = ChangeFeed::Put;
using Take = ChangeFeed::Take;
using WhenEmpty = ChangeFeed::WhenEmpty;
using WhenFull = ChangeFeed::WhenFull;

// Everything the feed holds now, taken `room` at a time, and how the last take ended.
Take take_all(ChangeFeed& feed, std::vector<LineEvent>& out, std::size_t room = 3) {
  std::vector<LineEvent> batch(room);
  for (;;) {
    std::size_t count = 0;
    const Take take = feed.take(batch.data(), room, count, WhenEmpty::return_pending);
    if (take != Take::changes) return take;
    out.insert(out.end(), batch.begin(), batch.begin() + static_cast<long>(count));
  }
}

TEST(ChangeFeed, HandsOutWhatWasPutInOrderThenHowTheLineEnded) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failed" : "ended");
    ChangeFeed feed(8);
    const LineEvent first[] = {{0, 0}, {5, 1}, {9, 0}};
    const LineEvent second[] = {{12, 1}, {20, 0}};
    ASSERT_EQ(feed.put(first, 3, 10, WhenFull::return_full), Put::ok);
    std::vector<LineEvent> taken;
    // All taken: the line is known up to what the producer said, and more may come.
    EXPECT_EQ(take_all(feed, taken), Take::pending);
    EXPECT_EQ(feed.known(), 10u);
    ASSERT_EQ(feed.put(second, 2, 25, WhenFull::return_full), Put::ok);
    feed.finish(30, failing ? "the device went" : "");
    // The changes before the end come first, whatever the end.
    EXPECT_EQ(take_all(feed, taken), failing ? Take::failed : Take::ended);
    EXPECT_EQ(taken, (std::vector<LineEvent>{{0, 0}, {5, 1}, {9, 0}, {12, 1}, {20, 0}}));
    EXPECT_EQ(feed.known(), 30u);
    EXPECT_EQ(feed.failure(), failing ? "the device went" : "");
  }
}

TEST(ChangeFeed, APutWithoutWaitingThatDoesNotFitTakesNothing) {
  ChangeFeed feed(4);
  const LineEvent changes[] = {{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 0}};
  ASSERT_EQ(feed.put(changes, 3, 4, WhenFull::return_full), Put::ok);
  EXPECT_EQ(feed.put(changes + 3, 2, 6, WhenFull::return_full), Put::full);
  std::vector<LineEvent> taken;
  EXPECT_EQ(take_all(feed, taken), Take::pending);
  EXPECT_EQ(taken, (std::vector<LineEvent>{{1, 0}, {2, 1}, {3, 0}}));
  EXPECT_EQ(feed.known(), 4u);  // not what the refused put said
}

TEST(ChangeFeed, APutWithoutWaitingThatExactlyFillsItFits) {
  // Empty, and again once the ring has wrapped round: a put of exactly the room left fits,
  // one more change does not.
  ChangeFeed feed(4);
  const LineEvent changes[] = {{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {6, 1}, {7, 0}};
  ASSERT_EQ(feed.put(changes, 4, 5, WhenFull::return_full), Put::ok);
  EXPECT_EQ(feed.put(changes + 4, 1, 6, WhenFull::return_full), Put::full);
  std::vector<LineEvent> taken;
  LineEvent batch[3];
  std::size_t count = 0;
  ASSERT_EQ(feed.take(batch, 3, count, WhenEmpty::return_pending), Take::changes);
  taken.assign(batch, batch + count);
  ASSERT_EQ(feed.put(changes + 4, 3, 8, WhenFull::return_full), Put::ok);
  EXPECT_EQ(feed.put(changes + 6, 1, 8, WhenFull::return_full), Put::full);
  EXPECT_EQ(take_all(feed, taken), Take::pending);
  EXPECT_EQ(taken, std::vector<LineEvent>(std::begin(changes), std::end(changes)));
  EXPECT_EQ(feed.known(), 8u);
}

TEST(ChangeFeed, AWaitingProducerPutsMoreThanItHoldsAsTheReaderTakes) {
  ChangeFeed feed(5);
  std::vector<LineEvent> changes;
  for (std::uint64_t i = 0; i < 1000; ++i) changes.push_back({i, std::uint8_t(i % 2)});
  std::thread producer([&] {
    for (std::size_t at = 0; at < changes.size(); at += 100) {
      ASSERT_EQ(feed.put(changes.data() + at, 100, at + 100, WhenFull::wait), Put::ok);
    }
    feed.finish(1000, "");
  });
  std::vector<LineEvent> taken;
  LineEvent batch[7];
  for (;;) {
    std::size_t count = 0;
    const Take take = feed.take(batch, 7, count, WhenEmpty::wait);
    if (take != Take::changes) {
      EXPECT_EQ(take, Take::ended);
      break;
    }
    taken.insert(taken.end(), batch, batch + count);
  }
  producer.join();
  EXPECT_EQ(taken, changes);
}

TEST(ChangeFeed, AReaderThatGoesReleasesAWaitingProducer) {
  ChangeFeed feed(2);
  const LineEvent changes[] = {{1, 0}, {2, 1}, {3, 0}};
  Put put = Put::ok;
  std::thread producer([&] { put = feed.put(changes, 3, 4, WhenFull::wait); });
  feed.close();
  producer.join();
  EXPECT_EQ(put, Put::closed);
  EXPECT_EQ(feed.put(changes, 1, 2, WhenFull::return_full), Put::closed);
  // Open again after a reset.
  feed.reset();
  EXPECT_EQ(feed.put(changes, 1, 2, WhenFull::return_full), Put::ok);
}

TEST(ChangeFeed, AReaderWaitsOnlyUntilSomethingNewIsPut) {
  ChangeFeed feed(4);
  const LineEvent change{3, 0};
  std::size_t count = 0;
  LineEvent out;
  // What was put before the wait ends it at once, however long it was asked to last.
  std::thread producer([&] { feed.put(&change, 1, 4, WhenFull::return_full); });
  producer.join();
  feed.wait_for(3'600'000'000'000);
  EXPECT_EQ(feed.take(&out, 1, count, WhenEmpty::return_pending), Take::changes);
  // Once taken, a wait lasts until its time is up.
  feed.wait_for(1'000'000);
  EXPECT_EQ(feed.take(&out, 1, count, WhenEmpty::return_pending), Take::pending);
  // A put from another thread ends the wait.
  std::thread later([&] { feed.put(nullptr, 0, 9, WhenFull::return_full); });
  feed.wait_for(3'600'000'000'000);
  later.join();
  EXPECT_EQ(feed.take(&out, 1, count, WhenEmpty::return_pending), Take::pending);
  EXPECT_EQ(feed.known(), 9u);
}

TEST(SampleFeeder, PutsTheChangesOfEachBlockAndTheLineKnownToItsEnd) {
  ChangeFeed feed(4096);
  SampleFeeder feeder(feed, 1, 1, WhenFull::return_full);
  // Channel 1 of one-byte samples: low from sample 2 to 4, high again from 5.
  const std::uint8_t block[] = {0x02, 0x03, 0x00, 0x01, 0x00, 0x02, 0xff, 0x02};
  ASSERT_EQ(feeder.add_and_publish(block, 4), Put::ok);
  std::vector<LineEvent> taken;
  EXPECT_EQ(take_all(feed, taken), Take::pending);
  EXPECT_EQ(taken, (std::vector<LineEvent>{{2, 0}}));
  EXPECT_EQ(feed.known(), 4u);
  // Unpublished, the changes wait; the line stays known as it was.
  ASSERT_EQ(feeder.add(block + 4, 4), Put::ok);
  EXPECT_EQ(take_all(feed, taken), Take::pending);
  EXPECT_EQ(feed.known(), 4u);
  ASSERT_EQ(feeder.publish(), Put::ok);
  EXPECT_EQ(take_all(feed, taken), Take::pending);
  EXPECT_EQ(taken, (std::vector<LineEvent>{{2, 0}, {5, 1}}));
  EXPECT_EQ(feed.known(), 8u);
}

TEST(SampleFeeder, ABlockWithMoreChangesThanTheFeedHoldsOverflowsIt) {
  ChangeFeed feed(100);
  SampleFeeder feeder(feed, 0, 1, WhenFull::return_full);
  std::vector<std::uint8_t> toggling(5000);
  for (std::size_t i = 0; i < toggling.size(); ++i) toggling[i] = i % 2;
  EXPECT_EQ(feeder.add_and_publish(toggling.data(), toggling.size()), Put::full);
}

}  // namespace
