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
#include "pc/memory.h"
#include "pc/pc.h"
#include "run_harness.h"
#include "tools/gen_recording.h"

namespace {

using qx_test::BreakingLine;
using qx_test::Key;
using qx_test::Polling;

using Line = qx_test::ChangeList;

struct Replay {
  qx_test::Outcome outcome;
  pc::SkipStats stats;
  std::uint32_t bios_ticks = 0;  // the time of day the BIOS counted, from the ticks passed on
};

std::uint32_t bios_ticks(const pc::Pc& machine) {
  return machine.peek(pc::kBdaSegment, pc::kBdaTimerTicks) |
         static_cast<std::uint32_t>(machine.peek(pc::kBdaSegment, pc::kBdaTimerTicks + 2)) << 16;
}

Replay run(const Line& line, const std::vector<Key>& keys, Polling polling) {
  const bool skip = polling == Polling::skip_repeats;
  pc::PcConfig config;
  config.skip_repeats = skip;
  lines::EventListSource source = qx_test::listed_line(line);
  app::Run run({config, &source, keys});
  Replay result;
  result.outcome = qx_test::run_to_file(run, skip ? "skip.txt" : "poll.txt");
  result.stats = run.pc().skip_stats();
  result.bios_ticks = bios_ticks(run.pc());
  return result;
}

// Runs both ways and compares; returns the skipping run.
Replay expect_same(const Line& line, const std::vector<Key>& keys = {}) {
  const Replay polled = run(line, keys, Polling::every_pass);
  const Replay skipped = run(line, keys, Polling::skip_repeats);
  EXPECT_EQ(skipped.outcome.status, polled.outcome.status);
  EXPECT_EQ(skipped.outcome.screen, polled.outcome.screen);
  EXPECT_EQ(skipped.outcome.file_exists, polled.outcome.file_exists);
  EXPECT_EQ(skipped.outcome.file, polled.outcome.file);
  EXPECT_EQ(skipped.outcome.end, polled.outcome.end);
  EXPECT_EQ(skipped.bios_ticks, polled.bios_ticks);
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

// --- At each threshold of the capture loop, at three resolutions ---

// One timer interrupt at the fast rate (23 clocks of 1 193 180 Hz), in ns.
constexpr double kTickNs = 23.0 * 1e9 / 1'193'180.0;
constexpr std::uint64_t kUs = 1'000;
constexpr std::uint64_t kMs = 1'000'000;

std::uint64_t ticks_ns(double ticks) {
  return static_cast<std::uint64_t>(ticks * kTickNs);
}

// The runs of a key in ns.
std::vector<std::uint64_t> key_ns(std::uint8_t view) {
  std::vector<std::uint64_t> runs = qx_test::key_runs_us(view);
  for (std::uint64_t& run : runs) run *= kUs;
  return runs;
}

// A line built in ns, as a recording at `resolution_ps` (1000: 1 ns; 10: 10 ps; 1 000 000:
// 1 us, its times cut to the microsecond).
Line at_resolution(const lines::LineBuilder& built_ns, std::uint64_t resolution_ps) {
  Line line;
  const auto scaled = [&](std::uint64_t ns) {
    return resolution_ps >= 1000 ? ns / (resolution_ps / 1000) : ns * (1000 / resolution_ps);
  };
  for (const lines::LineEvent& event : built_ns.events()) {
    line.changes.push_back(lines::LineEvent{scaled(event.time), event.level});
  }
  line.end = scaled(built_ns.now());
  line.base = lines::TimeBase{resolution_ps, 1'000'000'000'000};
  return line;
}

constexpr std::uint64_t kResolutionsPs[] = {1'000'000, 1'000, 10};

TEST(SkipDifferential, RunsOf400To402TicksLowAndHighAtEachPhase) {
  // Each frame's run starts at another phase of the timer (the idle before it is a few
  // microseconds and nanoseconds longer each time), so some of them measure N ticks exactly.
  for (const double ticks : {400.0, 401.0, 402.0}) {
    for (const bool low : {true, false}) {
      lines::LineBuilder built;
      for (int phase = 0; phase < 24; ++phase) {
        built.idle(20 * kMs + static_cast<std::uint64_t>(phase) * 4'173);
        const std::uint64_t run = ticks_ns(ticks - 0.5 + phase / 24.0);
        if (low) {
          built.low(run).idle(9 * kMs);
        } else {
          built.low(2 * kMs).high(run).low(1 * kMs).idle(9 * kMs);
        }
      }
      built.frame(key_ns('5')).idle(20 * kMs);
      for (const std::uint64_t resolution : kResolutionsPs) {
        SCOPED_TRACE(::testing::Message() << ticks << " ticks " << (low ? "low" : "high") << " at "
                                          << resolution << " ps");
        const Replay skipped = expect_same(at_resolution(built, resolution));
        // A low run past the threshold is a fault: some of them were.
        if (low && ticks > 400) {
          EXPECT_NE(skipped.outcome.file.find('?'), std::string::npos);
        }
      }
    }
  }
}

TEST(SkipDifferential, FaultWaitEndingATickEitherSideAndThroughFolds) {
  // A line fault (401 ticks low) and its wait (500 000 ticks): the line rises a tick or two
  // before or after the wait ends; or after 1.2 s, several folds of the counter into the wait.
  const double wait_end = 401.0 + 500'000.0;
  for (const double low_ticks :
       {wait_end - 2, wait_end - 1, wait_end, wait_end + 1, wait_end + 2, 1.2e9 / kTickNs}) {
    lines::LineBuilder built;
    built.idle(30 * kMs).frame(key_ns('1')).idle(30 * kMs);
    built.low(ticks_ns(low_ticks)).idle(40 * kMs).frame(key_ns('2')).idle(30 * kMs);
    for (const std::uint64_t resolution : kResolutionsPs) {
      SCOPED_TRACE(::testing::Message() << low_ticks << " ticks low at " << resolution << " ps");
      const Replay skipped = expect_same(at_resolution(built, resolution));
      EXPECT_EQ(skipped.outcome.file.substr(0, 2), "1?");
    }
  }
}

TEST(SkipDifferential, EscAKeyAndCtrlCDuringTheFaultWait) {
  lines::LineBuilder built;
  built.idle(30 * kMs).frame(key_ns('1')).idle(30 * kMs);
  const std::uint64_t fault_at = built.now();
  built.low(3'000 * kMs).idle(40 * kMs).frame(key_ns('2')).idle(30 * kMs);
  const std::size_t fall = built.events().size() - key_ns('2').size() - 1;  // 1-based
  const pc::Units in_wait =
      static_cast<pc::Units>(fault_at / kUs + 1'500'000) * pc::kUnitsPerMicrosecond + 7;
  for (const std::uint64_t resolution : kResolutionsPs) {
    SCOPED_TRACE(resolution);
    const Line line = at_resolution(built, resolution);
    expect_same(line, {Key{in_wait, 27}});
    expect_same(line, {Key{in_wait, 'x'}});
    for (const std::size_t break_at : {fall, fall + 1, fall + 2}) {
      SCOPED_TRACE(break_at);
      Replay replays[2];
      for (const bool skip : {false, true}) {
        pc::PcConfig config;
        config.skip_repeats = skip;
        BreakingLine source(qx_test::listed_line(line), break_at);
        app::Run run({config, &source, {}});
        source.attach(&run.pc());
        replays[skip].outcome = qx_test::run_to_file(run, skip ? "skip.txt" : "poll.txt");
        replays[skip].stats = run.pc().skip_stats();
        replays[skip].bios_ticks = bios_ticks(run.pc());
      }
      EXPECT_EQ(replays[1].outcome.screen, replays[0].outcome.screen);
      EXPECT_EQ(replays[1].outcome.file, replays[0].outcome.file);
      EXPECT_EQ(replays[1].outcome.end, replays[0].outcome.end);
      EXPECT_EQ(replays[1].outcome.status, replays[0].outcome.status);
      EXPECT_EQ(replays[1].bios_ticks, replays[0].bios_ticks);
      EXPECT_GT(replays[1].stats.jumps, 0u);
    }
  }
}

TEST(SkipDifferential, LineChangesInTheMicrosecondOfAnInterrupt) {
  // Runs of 300 ticks and a fraction, the fraction stepped through two ticks in 97 ns steps:
  // many edges fall in the microsecond in which an interrupt falls due, before or after it.
  lines::LineBuilder built;
  for (int step = 0; step < 400; ++step) {
    const std::uint64_t shift = static_cast<std::uint64_t>(step) * 97;
    built.idle(12 * kMs + shift).low(ticks_ns(150) + shift).high(ticks_ns(120) + 2 * shift);
    built.low(ticks_ns(90) + 3 * shift).idle(10 * kMs);
  }
  for (const std::uint64_t resolution : {std::uint64_t{1'000}, std::uint64_t{10}}) {
    SCOPED_TRACE(resolution);
    expect_same(at_resolution(built, resolution));
  }
}

}  // namespace
