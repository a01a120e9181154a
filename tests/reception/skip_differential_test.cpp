// The program on a PC that jumps over repeated polling and on one that polls every read: the
// same screen, the same file, the same status, and the program ends at the same emulated time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "lines/event_list_source.h"
#include "pc/pc.h"
#include "run_harness.h"
#include "tools/gen_recording.h"

namespace {

using qx_test::Key;

using Line = qx_test::ChangeList;

struct Replay {
  qx_test::Outcome outcome;
  pc::SkipStats stats;
};

Replay run(const Line& line, const std::vector<Key>& keys, bool skip) {
  pc::PcConfig config;
  config.skip_repeats = skip;
  lines::EventListSource source = qx_test::listed_line(line);
  app::Run run({config, &source, keys});
  Replay result;
  result.outcome = qx_test::run_to_file(run, skip ? "skip.txt" : "poll.txt");
  result.stats = run.pc().skip_stats();
  return result;
}

// Runs both ways and compares; returns the skipping run.
Replay expect_same(const Line& line, const std::vector<Key>& keys = {}) {
  const Replay polled = run(line, keys, false);
  const Replay skipped = run(line, keys, true);
  EXPECT_EQ(skipped.outcome.status, polled.outcome.status);
  EXPECT_EQ(skipped.outcome.screen, polled.outcome.screen);
  EXPECT_EQ(skipped.outcome.file_exists, polled.outcome.file_exists);
  EXPECT_EQ(skipped.outcome.file, polled.outcome.file);
  EXPECT_EQ(skipped.outcome.end, polled.outcome.end);
  EXPECT_EQ(polled.stats.jumps, 0u);
  EXPECT_GT(skipped.stats.jumps, 0u);
  return skipped;
}

Line generated(const qx_tools::RecordingOptions& options) {
  Line line;
  line.end = qx_tools::generate_recording(options, [&line](std::uint64_t time, std::uint8_t level) {
    line.changes.push_back(lines::LineEvent{time, level});
  });
  return line;
}

// Keys at seeded times within `seconds`, in frames and between them, none of them ESC.
std::vector<Key> typed_keys(std::uint64_t seed, double seconds, int count) {
  qx_tools::Random random(seed);
  std::vector<Key> keys;
  for (int i = 0; i < count; ++i) {
    const auto at =
        static_cast<pc::Units>(random.unit() * seconds * 1e6) * pc::kUnitsPerMicrosecond +
        static_cast<pc::Units>(random.between(0, pc::kUnitsPerMicrosecond - 1));
    keys.push_back(Key{at, static_cast<std::uint8_t>('a' + i % 26)});
  }
  return keys;
}

TEST(SkipDifferential, GeneratedRecordingsWithJitterGlitchesFaultsAndUnknownFrames) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    qx_tools::RecordingOptions options;
    options.seconds = 3;
    options.seed = seed;
    options.run_jitter = 0.05;
    options.edge_jitter_us = 5;
    options.glitches = 0.3;
    options.unknown = 0.15;
    options.faults = 0.1;
    options.too_many_runs = 0.1;
    const Line line = generated(options);
    const Replay skipped =
        expect_same(line, seed % 2 == 0 ? typed_keys(seed, 3, 12) : std::vector<Key>{});
    EXPECT_FALSE(skipped.outcome.file.empty());
  }
}

TEST(SkipDifferential, EscEarlyInAFrameOrIdleAndLate) {
  qx_tools::RecordingOptions options;
  options.seconds = 3;
  options.seed = 11;
  const Line line = generated(options);
  // ESC inside the first frame that starts after 1 s, just before it, well after the end.
  pc::Units in_frame = 0;
  for (const lines::LineEvent& event : line.changes) {
    if (event.time > 1'000'000 && event.level == 0) {
      in_frame = static_cast<pc::Units>(event.time + 700) * pc::kUnitsPerMicrosecond;
      break;
    }
  }
  ASSERT_GT(in_frame, 0);
  for (const pc::Units at :
       {in_frame, in_frame - pc::microseconds(900), pc::seconds(2) + 17, pc::seconds(5)}) {
    SCOPED_TRACE(at);
    expect_same(line, {Key{pc::seconds(1) / 2, 'x'}, Key{at, 27}});
  }
}

TEST(SkipDifferential, LineStuckLowEndsAfterTheFaultWait) {
  qx_tools::RecordingOptions options;
  options.seconds = 2;
  options.seed = 5;
  options.end_stuck_low = true;
  Line line = generated(options);
  line.end += 12'000'000;
  expect_same(line, typed_keys(5, 12, 6));
}

TEST(SkipDifferential, RecordingCutShort) {
  qx_tools::RecordingOptions options;
  options.seconds = 3;
  options.seed = 8;
  Line line = generated(options);
  line.fails_after = line.changes.size() / 2;
  expect_same(line);
}

TEST(SkipDifferential, FullBufferEndsReception) {
  // Frames of nine short runs that match no key: their run lengths fill the buffer.
  lines::LineBuilder builder;
  for (int frame = 0; frame < 1500; ++frame) {
    builder.idle(1'000 + static_cast<std::uint64_t>(frame % 7));
    builder.frame(
        {300, 300, 300, 300, 300, 300, 300, 300, 300 + static_cast<std::uint64_t>(frame % 5)});
    builder.idle(8'500);
  }
  Line line;
  line.changes = builder.events();
  line.end = builder.now();
  const Replay skipped = expect_same(line);
  EXPECT_NE(skipped.outcome.screen.find("\x8d\xa5\xe2 \xac\xa5\xe1\xe2\xa0"), std::string::npos);
}

}  // namespace
