#include "lines/sample_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "line_events.h"

namespace {

using lines::LineEvent;
using lines::SampleChanges;

// Samples of `unit_size` bytes in which `channel` follows `changes` (the line high before the
// first) and every other bit is noise.
std::vector<std::uint8_t> make_samples(const std::vector<LineEvent>& changes, std::size_t count,
                                       unsigned channel, unsigned unit_size) {
  std::mt19937 noise(7);
  std::vector<std::uint8_t> samples(count * unit_size);
  for (auto& byte : samples) byte = static_cast<std::uint8_t>(noise());
  std::uint8_t level = 1;
  std::size_t next = 0;
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (channel % 8));
  for (std::size_t i = 0; i < count; ++i) {
    while (next < changes.size() && changes[next].time == i) level = changes[next++].level;
    std::uint8_t& byte = samples[i * unit_size + channel / 8];
    byte = static_cast<std::uint8_t>(level ? byte | bit : byte & ~bit);
  }
  return samples;
}

// The changes of the samples, handed over in blocks of `block` samples.
std::vector<LineEvent> scan(const std::vector<std::uint8_t>& samples, unsigned channel,
                            unsigned unit_size, std::size_t block) {
  SampleChanges changes(channel, unit_size);
  std::vector<LineEvent> out;
  const std::size_t count = samples.size() / unit_size;
  for (std::size_t start = 0; start < count; start += block) {
    changes.begin_block(samples.data() + start * unit_size, std::min(block, count - start));
    LineEvent change;
    while (changes.next(change)) out.push_back(change);
  }
  EXPECT_EQ(changes.samples(), count);
  return out;
}

TEST(SampleChanges, FindsEveryChangeOfItsChannelAtItsSampleWhateverTheBlocks) {
  // Long quiet stretches, changes on neighbouring samples, on word and block edges, and a
  // change in the last sample.
  const std::size_t count = 1000;
  const std::vector<LineEvent> changes = {{3, 0},  {4, 1},  {5, 0},  {7, 1},   {8, 0},
                                          {63, 1}, {64, 0}, {65, 1}, {400, 0}, {999, 1}};
  struct Case {
    unsigned channel;
    unsigned unit_size;
  };
  const Case cases[] = {{0, 1},  {7, 1},  {3, 2},  {15, 2}, {17, 3},  {0, 4},
                        {31, 4}, {40, 8}, {63, 8}, {70, 9}, {100, 16}};
  const std::size_t blocks[] = {1, 5, 8, 64, 333, count};
  for (const Case& c : cases) {
    const auto samples = make_samples(changes, count, c.channel, c.unit_size);
    for (const std::size_t block : blocks) {
      SCOPED_TRACE("channel " + std::to_string(c.channel) + " of " + std::to_string(c.unit_size) +
                   "-byte samples, blocks of " + std::to_string(block));
      EXPECT_EQ(scan(samples, c.channel, c.unit_size, block), changes);
    }
  }
}

TEST(SampleChanges, ALineLowFromTheStartChangesAtSampleZero) {
  const std::vector<LineEvent> low_start = {{0, 0}, {10, 1}};
  EXPECT_EQ(scan(make_samples(low_start, 50, 2, 1), 2, 1, 50), low_start);
  EXPECT_TRUE(scan(make_samples({}, 50, 2, 1), 2, 1, 50).empty());
}

TEST(SampleChanges, KnowsTheLineUpToTheSamplesHandedOver) {
  const auto samples = make_samples({{5, 0}}, 20, 0, 1);
  SampleChanges changes(0, 1);
  EXPECT_EQ(changes.samples(), 0u);
  changes.begin_block(samples.data(), 4);
  LineEvent change;
  EXPECT_FALSE(changes.next(change));
  EXPECT_EQ(changes.samples(), 4u);
  EXPECT_EQ(changes.level(), 1);
  changes.begin_block(samples.data() + 4, 16);
  ASSERT_TRUE(changes.next(change));
  EXPECT_EQ(change, (LineEvent{5, 0}));
  EXPECT_FALSE(changes.next(change));
  EXPECT_EQ(changes.samples(), 20u);
  EXPECT_EQ(changes.level(), 0);
}

TEST(SampleChanges, FindsEveryChangeWhenTheOtherChannelsAreQuiet) {
  // An analyzer's unused channels hold still, low or high: a word skip that looked at the
  // wrong bits would see a quiet word where the channel changes. A change in each word of a
  // stride of skipped words, and channels in the high bits of their samples.
  const std::size_t count = 2000;
  std::vector<LineEvent> changes;
  std::uint8_t level = 1;
  for (const std::uint64_t at : {1, 9, 17, 25, 40, 48, 130, 138, 150, 1024, 1031, 1500, 1999}) {
    level ^= 1;
    changes.push_back({at, level});
  }
  struct Case {
    unsigned channel;
    unsigned unit_size;
  };
  const Case cases[] = {{7, 1}, {15, 2}, {8, 2}, {23, 3}, {31, 4}, {63, 8}, {56, 8}, {103, 13}};
  for (const Case& c : cases) {
    for (const std::uint8_t quiet : {0x00, 0xFF}) {
      std::vector<std::uint8_t> samples(count * c.unit_size, quiet);
      const auto bit = static_cast<std::uint8_t>(1u << (c.channel % 8));
      std::size_t next = 0;
      std::uint8_t now = 1;
      for (std::size_t i = 0; i < count; ++i) {
        while (next < changes.size() && changes[next].time == i) now = changes[next++].level;
        std::uint8_t& byte = samples[i * c.unit_size + c.channel / 8];
        byte = static_cast<std::uint8_t>(now ? byte | bit : byte & ~bit);
      }
      for (const std::size_t block : {std::size_t{7}, std::size_t{256}, count}) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " of " + std::to_string(c.unit_size) +
                     "-byte samples, the others " + std::to_string(quiet) + ", blocks of " +
                     std::to_string(block));
        EXPECT_EQ(scan(samples, c.channel, c.unit_size, block), changes);
      }
    }
  }
}

}  // namespace
