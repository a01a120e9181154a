// A live line whose changes carry their own times: the PC runs in emulated time behind the
// line's horizon, and the program shows exactly what a replay of the same changes shows,
// however unevenly the horizon moves, however long the source stalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "run_harness.h"
#include "tools/gen_recording.h"

namespace {

using qx_test::Key;
using qx_test::Polling;

constexpr std::uint64_t kOrigin = 7'000'000'000;  // ns: the source's clock when reception begins

// The changes of a line in ns from its start, and how it ends.
using Line = qx_test::ChangeList;

// A timestamped source: a change comes out once its horizon has passed it; at each wait the
// horizon moves on by the next of `steps` (0: the source stalls meanwhile).
class ScheduledLine final : public lines::LineSource {
 public:
  ScheduledLine(const Line& line, std::vector<std::uint64_t> steps)
      : m_line(line), m_steps(std::move(steps)) {}

  lines::TimeBase time_base() const override { return {1, 1'000'000'000}; }
  lines::LineTiming timing() const override { return lines::LineTiming::timestamped; }
  std::uint64_t begin() override { return kOrigin; }
  std::uint64_t horizon() const override { return kOrigin + m_horizon; }
  void wait(std::uint64_t) override {
    ++waits;
    m_horizon += m_steps[m_step++ % m_steps.size()];
    if (pc_to_break != nullptr && waits == break_at_wait) pc_to_break->request_break();
  }
  lines::LineStatus next(lines::LineEvent& event) override {
    ++asked;
    if (m_next == m_line.fails_after && m_next < m_line.changes.size() &&
        m_line.changes[m_next].time <= m_horizon) {
      return lines::LineStatus::error;
    }
    if (m_next < m_line.changes.size()) {
      if (m_line.changes[m_next].time > m_horizon) return lines::LineStatus::pending;
      event = m_line.changes[m_next++];
      event.time += kOrigin;
      return lines::LineStatus::change;
    }
    if (!m_line.ends || m_horizon < m_line.end) return lines::LineStatus::pending;
    event.time = kOrigin + m_line.end;
    return lines::LineStatus::end;
  }
  const std::string& error() const override { return m_error; }

  int waits = 0;
  int asked = 0;
  pc::Pc* pc_to_break = nullptr;  // asked to break at this wait, as a signal would
  int break_at_wait = -1;

 private:
  const Line& m_line;
  std::vector<std::uint64_t> m_steps;
  std::size_t m_step = 0;
  std::size_t m_next = 0;
  std::uint64_t m_horizon = 0;
  std::string m_error = "rig: the line broke";
};

struct Result {
  qx_test::Outcome outcome;
  bool failed = false;
};

Result run(lines::LineSource& source, const std::vector<Key>& keys, Polling polling) {
  const bool skip = polling == Polling::skip_repeats;
  pc::PcConfig config;
  config.skip_repeats = skip;
  app::Run run({config, &source, keys});
  Result result;
  result.outcome = qx_test::run_to_file(run, skip ? "skip.txt" : "poll.txt");
  result.failed = run.pc().line().failed();
  return result;
}

void expect_same(const Result& live, const Result& replay) {
  EXPECT_EQ(live.outcome.status, replay.outcome.status);
  EXPECT_EQ(live.outcome.screen, replay.outcome.screen);
  EXPECT_EQ(live.outcome.file, replay.outcome.file);
  EXPECT_EQ(live.outcome.end, replay.outcome.end);
  EXPECT_EQ(live.failed, replay.failed);
}

Line generated(std::uint64_t seed, double seconds) {
  qx_tools::RecordingOptions options;
  options.seconds = seconds;
  options.seed = seed;
  options.run_jitter = 0.05;
  options.glitches = 0.2;
  options.unknown = 0.1;
  options.faults = 0.05;
  Line line;
  line.base = {1, 1'000'000'000};
  const std::uint64_t end_us =
      qx_tools::generate_recording(options, [&line](std::uint64_t time, std::uint8_t level) {
        line.changes.push_back(lines::LineEvent{time * 1000, level});
      });
  line.end = end_us * 1000;
  return line;
}

// ESC a second after the line's end, as for a replay (a live line has none of its own).
std::vector<Key> esc_after(const Line& line) {
  return {Key{pc::to_units(line.end, {1, 1'000'000'000}) + pc::seconds(1), 27}};
}

TEST(TimestampedLine, AHorizonMovingInUnevenStepsGivesWhatAReplayGives) {
  const std::vector<std::vector<std::uint64_t>> step_sets = {
      {1'000'000},                                        // a millisecond at a time
      {1, 700, 13'000, 0, 2'500'000, 40, 999'999, 0, 0},  // uneven, with stalls
      {30'000'000},                                       // far behind, then all at once
  };
  for (std::uint64_t seed = 1; seed <= 2; ++seed) {
    const Line line = generated(seed, 2);
    for (const std::vector<std::uint64_t>& steps : step_sets) {
      for (const Polling polling : {Polling::skip_repeats, Polling::every_pass}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", first step " << steps[0]
                                        << ", skip " << (polling == Polling::skip_repeats));
        lines::EventListSource recorded = qx_test::listed_line(line);
        const Result replay = run(recorded, esc_after(line), polling);
        ScheduledLine live(line, steps);
        const Result got = run(live, esc_after(line), polling);
        expect_same(got, replay);
        EXPECT_FALSE(replay.outcome.file.empty());
        // Waiting, not spinning: a few questions of the source for each wait or change.
        EXPECT_GT(live.waits, 0);
        EXPECT_LE(live.asked, 3 * (live.waits + static_cast<int>(line.changes.size())) + 3);
      }
    }
  }
}

TEST(TimestampedLine, ALongStallKeepsTheProgramWaitingAndItResumesExactly) {
  const Line line = generated(3, 2);
  std::vector<std::uint64_t> steps(400, 0);    // 400 waits with nothing new
  steps.insert(steps.begin(), 1'234'567'000);  // after 1.23 s of the line
  steps.push_back(5'000'000);
  lines::EventListSource recorded = qx_test::listed_line(line);
  const Result replay = run(recorded, esc_after(line), Polling::skip_repeats);
  ScheduledLine live(line, steps);
  const Result got = run(live, esc_after(line), Polling::skip_repeats);
  expect_same(got, replay);
  EXPECT_GE(live.waits, 400);
}

TEST(TimestampedLine, ASourceThatEndsOrFailsMidFrameIsAReplayThatEndsThere) {
  Line line = generated(4, 2);
  // The cut: in the middle of the first frame after 1 s.
  std::size_t cut = 0;
  while (line.changes[cut].time < 1'000'000'000 || line.changes[cut].level != 0) ++cut;
  cut += 2;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    Line cut_line = line;
    if (fails) {
      cut_line.fails_after = cut;
    } else {
      cut_line.end = cut_line.changes[cut].time - 1;
      cut_line.changes.resize(cut);
    }
    lines::EventListSource recorded = qx_test::listed_line(cut_line);
    const Result replay = run(recorded, esc_after(line), Polling::skip_repeats);
    ScheduledLine live(cut_line, {250'000});
    const Result got = run(live, esc_after(line), Polling::skip_repeats);
    expect_same(got, replay);
    EXPECT_EQ(got.failed, fails);
  }
}

TEST(TimestampedLine, ABreakWhileTheSourceStallsEndsReceptionThroughTheShutdown) {
  Line line = generated(5, 1);
  line.ends = false;  // a line that stalls after 0.6 s of changes and never ends
  std::vector<std::uint64_t> steps = {600'000'000};
  steps.insert(steps.end(), 1000, 0);
  ScheduledLine live(line, steps);
  live.break_at_wait = 50;
  pc::PcConfig config;
  config.skip_repeats = true;
  // (ESC at 30 s only so that a run the break does not end fails rather than runs on.)
  app::Run run({config, &live, {Key{pc::seconds(30), 27}}});
  live.pc_to_break = &run.pc();
  const qx_test::Outcome outcome = qx_test::run_to_file(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.file_exists);
  EXPECT_FALSE(outcome.file.empty());
  EXPECT_LT(live.waits, 100);  // not waiting on for ever
  EXPECT_LT(run.pc().now(), pc::seconds(2));
  EXPECT_FALSE(run.pc().line().failed());
}

// A host clock that moves only as the PC sleeps on it, and keys typed on it at given times.
class SleepingClock final : public lines::HostClock {
 public:
  std::uint64_t monotonic_ns() override { return ns; }
  void sleep_until(std::uint64_t until) override {
    ++sleeps;
    ns = std::max(ns, until);
  }
  std::uint64_t ns = 1'000'000'000;
  int sleeps = 0;
};

class KeysAt final : public pc::KeyInput {
 public:
  KeysAt(SleepingClock& clock, std::uint64_t ns, std::uint8_t key)
      : m_clock(clock), m_ns(ns), m_key(key) {}
  int read_byte() override {
    if (m_typed || m_clock.ns < m_ns) return kNone;
    m_typed = true;
    return m_key;
  }

 private:
  SleepingClock& m_clock;
  std::uint64_t m_ns;
  std::uint8_t m_key;
  bool m_typed = false;
};

TEST(TimestampedLine, AnEndedLineHoldsItsLevelAsTheHostClockRunsAndATypedKeyEntersAtItsTime) {
  const Line line = generated(6, 1);
  const pc::Units line_end = pc::to_units(line.end, line.base);
  for (const std::uint64_t after_ns : {20'000'000ull, 250'000'000ull, 3'000'000'000ull}) {
    SCOPED_TRACE(after_ns);
    lines::EventListSource recorded = qx_test::listed_line(line);
    const Result replay = run(recorded, esc_after(line), Polling::skip_repeats);
    ScheduledLine live(line, {1'000'000});
    SleepingClock clock;
    // The host's clock stands still until the PC sleeps: the line ends when it reads 1 s.
    KeysAt keys(clock, clock.ns + after_ns, 27);
    pc::PcConfig config;
    config.skip_repeats = true;
    app::RunSetup setup{config, &live, {Key{pc::seconds(100), 27}}};
    setup.host_clock = &clock;
    setup.typed_keys = &keys;
    app::Run run(setup);
    const qx_test::Outcome got = qx_test::run_to_file(run);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.file, replay.outcome.file);
    // ESC entered at its own time after the end, to the wait the PC sleeps at a time, not
    // where the emulated clock would have run to meanwhile.
    const std::uint64_t wait_ns = pc::LineInput::kHoldWaitNs;
    const pc::Units typed_at = line_end + pc::units_from_ns(after_ns);
    EXPECT_GE(got.end, typed_at - pc::units_from_ns(wait_ns + 1'000'000));
    EXPECT_LE(got.end, typed_at + pc::units_from_ns(wait_ns + 1'000'000));
    // A sleep for each wait: no spinning, nor sleeping longer.
    EXPECT_LE(clock.sleeps, static_cast<int>(after_ns / wait_ns) + 5);
    EXPECT_GE(clock.sleeps, static_cast<int>(after_ns / wait_ns) / 2);
  }
}

}  // namespace
