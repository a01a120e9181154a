// The sample a session file records a change of pin 13 at, and the time stamp a VCD does.
#include "app/line_recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/outputs.h"
#include "lines/event_list_source.h"
#include "lines/vcd/vcd_source.h"
#include "pc/line_input.h"
#include "tests/reception/run_harness.h"
#include "tools/gen_recording.h"

namespace {

using app::LineSampling;
using app::record_rate;
using app::record_timescale;
using app::sample_at;
using lines::TimeBase;

// Goes from a sample number to emulated units and back, so sample_at must undo whatever to_units
// rounds. A result one sample off fails here.
TEST(LineRecorder, PutsASampledLinesChangesBackOnTheirOwnSamples) {
  const std::uint64_t rates[] = {3, 250'000, 1'000'000, 24'000'000, 59'659'000'000};
  const std::uint64_t samples[] = {0, 1, 2, 3, 999, 1'000'000, 3'600'000'000, 86'400'000'001};
  for (const std::uint64_t rate : rates) {
    for (const std::uint64_t sample : samples) {
      // The division gives whole seconds. 3'600'000'000 samples at 3 Hz are 1'200'000'000 s and
      // are skipped, while 86'400'000'001 at 250'000 Hz are 345'600 s and stay.
      if (sample / rate > 864'000) continue;  // ten days at most
      SCOPED_TRACE(std::to_string(sample) + " at " + std::to_string(rate) + " Hz");
      EXPECT_EQ(sample_at(pc::to_units(sample, TimeBase{1, rate}), rate), sample);
    }
  }
}

TEST(LineRecorder, RecordsAnyOtherChangeAtTheFirstSampleNotBeforeIt) {
  const std::uint64_t rate = 1'000'000;
  for (const pc::Units at : {pc::Units{1}, pc::Units{59'658}, pc::Units{59'660},
                             pc::microseconds(1'234) + 1, pc::seconds(3'600) - 1}) {
    SCOPED_TRACE(at);
    const std::uint64_t sample = sample_at(at, rate);
    EXPECT_GE(pc::to_units(sample, TimeBase{1, rate}), at);
    // Together the two bounds allow one answer: the sample is at or after the change and the one
    // before it is earlier. The subtraction is unsigned, so times added to the list must stay
    // above zero: sample 0 would wrap.
    EXPECT_LT(pc::to_units(sample - 1, TimeBase{1, rate}), at);
  }
}

TEST(LineRecorder, RecordsASessionAtTheLinesOwnRateWhereItCan) {
  EXPECT_EQ(record_rate(TimeBase{1, 24'000'000}, LineSampling::sampled),
            24'000'000u);  // a session's
  EXPECT_EQ(record_rate(TimeBase{1, 250'000}, LineSampling::stamped), 250'000u);
  EXPECT_EQ(record_rate(TimeBase{1, 1'000'000}, LineSampling::stamped), 1'000'000u);  // a VCD in us
  EXPECT_EQ(record_rate(TimeBase{10, 1'000'000}, LineSampling::stamped), 100'000u);   // in 10 us
  // Nanoseconds (a VCD in ns, the handset, a live line) would make a session of 10^9
  // samples a second: 1 MHz instead.
  EXPECT_EQ(record_rate(TimeBase{1, 1'000'000'000}, LineSampling::stamped), app::kRecordRateHz);
  EXPECT_EQ(record_rate(TimeBase{3, 1'000'000}, LineSampling::stamped), app::kRecordRateHz);
  // No change the PC sees is finer than its own unit (1/59 659 000 000 s): a session sampled
  // faster is recorded at the unit's rate, where every change keeps its exact time, and
  // never at a rate whose samples the clock's range would take past 64 bits.
  for (const std::uint64_t faster :
       {59'659'000'001ull, 1'000'000'000'000ull, 18'446'744'073'708'551'616ull}) {
    SCOPED_TRACE(faster);
    EXPECT_EQ(record_rate(TimeBase{1, faster}, LineSampling::sampled), 59'659'000'000u);
  }
  EXPECT_EQ(record_rate(TimeBase{1, 59'659'000'000}, LineSampling::sampled), 59'659'000'000u);
}

TEST(LineRecorder, RecordsAVcdInTheCoarsestTimescaleThatHoldsTheLinesSteps) {
  struct Case {
    TimeBase line;
    TimeBase vcd;
  };
  // A step of 834'300 ns is 8'343 times 100 ns but no whole number of microseconds, hence 100 ns.
  // 1/24'000'000 s is 41.666... ns, which no decimal timescale divides, so such lines get 10 ps.
  const Case cases[] = {
      {{100, 1'000'000'000'000'000}, {100, 1'000'000'000'000'000}},  // a VCD in 100 fs
      {{1, 1'000'000'000}, {1, 1'000'000'000}},                      // ns: the handset, live lines
      {{10, 1}, {10, 1}},
      {{1, 250'000}, {1, 1'000'000}},                // a session's 4 us: whole us
      {{1, 10'000'000}, {100, 1'000'000'000}},       // 10 MHz
      {{100, 1'000'000'000}, {100, 1'000'000'000}},  // the handset's steps
      {{834'300, 1'000'000'000}, {100, 1'000'000'000}},
      {{1'000, 1'000'000'000}, {1, 1'000'000}},
      {{3, 1'000'000}, {1, 1'000'000}},
      {{1, 24'000'000}, {10, 1'000'000'000'000}},
      {{1, 3'000'000}, {10, 1'000'000'000'000}},
      {{1, 1'193'180}, {10, 1'000'000'000'000}},
      {{1, 3'000'000'000}, {10, 1'000'000'000'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line.numerator) + "/" + std::to_string(c.line.denominator));
    const TimeBase got = record_timescale(c.line);
    // Numerator and denominator are compared apart, not as a ratio: {1, 100'000'000'000} equals 10
    // ps too but would fail.
    EXPECT_EQ(got.numerator, c.vcd.numerator);
    EXPECT_EQ(got.denominator, c.vcd.denominator);
  }
}

// A line's changes, recorded as a VCD and read back, fall on the same emulated times.
TEST(LineRecorder, RecordsAVcdWithEveryChangeAtItsExactTime) {
  // The last two bases have no exact decimal step, so their times are rounded in the file and must
  // still come back as the same units.
  const TimeBase bases[] = {{100, 1'000'000'000'000'000},
                            {1, 1'000'000'000'000'000},
                            {1, 1'000'000'000},
                            {100, 1'000'000'000},
                            {1, 10'000'000},
                            {1, 1'000'000},
                            {1, 3'000'000},
                            {1, 1'193'180}};
  const std::uint64_t ticks[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 12'345, 9'876'543'211};
  for (const TimeBase base : bases) {
    SCOPED_TRACE(std::to_string(base.numerator) + "/" + std::to_string(base.denominator));
    std::vector<pc::Units> want;
    for (const std::uint64_t tick : ticks) want.push_back(pc::to_units(tick, base));
    const std::string path = ::testing::TempDir() + "line_recorder_exact.vcd";
    app::LineRecorder recorder;
    ASSERT_TRUE(recorder.open(path, 1, app::kRecordRateHz, record_timescale(base)))
        << recorder.error();
    std::uint8_t level = 1;
    // The level starts at 1, as passed to open, and flips before each call, so the first change
    // goes to 0 and no call repeats a level.
    for (const pc::Units at : want) recorder.changed(at, level ^= 1);
    ASSERT_TRUE(recorder.close(want.back() + pc::seconds(1))) << recorder.error();

    std::string error;
    auto source = lines::open_vcd(path, error);
    ASSERT_NE(source, nullptr) << error;
    std::vector<pc::Units> got;
    lines::LineEvent event;
    // Anything but a change ends the loop, a read error included. The comparison below then fails
    // on the missing times, as it would on an extra event.
    while (source->next(event) == lines::LineStatus::change) {
      got.push_back(pc::to_units(event.time, source->time_base()));
    }
    EXPECT_EQ(got, want);
  }
}

// The program's frames as it tells its PC of them.
class FrameLog final : public pc::ProgramWatcher {
 public:
  void frame_ended(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                   std::uint8_t count) override {
    frames.push_back({at, ending, std::vector<std::uint16_t>(runs, runs + count)});
  }
  void reception_ended(pc::Units, std::uint8_t) override {}

  struct Frame {
    pc::Units at;
    std::uint8_t ending;
    std::vector<std::uint16_t> runs;
    bool operator==(const Frame&) const = default;
  };
  std::vector<Frame> frames;
};

// A line's VCD in the program's read grid (a live line's) replays as the line itself does,
// byte for byte and tick for tick, its changes stamped to the nanosecond anywhere within a
// microsecond: each is moved up to the read that sees it.
TEST(LineRecorder, ALineRecordedOnTheReadGridReplaysAsTheLineItself) {
  qx_tools::RecordingOptions options;
  options.seconds = 30;
  options.run_jitter = 0.1;
  options.unknown = 0.3;
  options.faults = 0.05;
  options.glitches = 0.1;
  options.too_many_runs = 0.05;
  qx_tools::Random nanoseconds(7);
  std::vector<lines::LineEvent> changes;
  const std::uint64_t end_us =
      qx_tools::generate_recording(options, [&](std::uint64_t at_us, std::uint8_t level) {
        changes.push_back({at_us * 1000 + nanoseconds.next() % 1000, level});
      });
  const TimeBase ns{1, 1'000'000'000};
  const std::string path = qx_test::temp_path("grid.vcd");

  lines::EventListSource line(changes, end_us * 1000, ns);
  app::Run exact({{}, &line, {}});
  app::LineRecorder recorder;
  ASSERT_TRUE(recorder.open(path, 1, app::kRecordRateHz, app::kReadGrid)) << recorder.error();
  app::Outputs outputs;  // the recorder wired as the launcher wires it
  outputs.add(recorder);
  outputs.watch(exact.pc());
  FrameLog exact_frames;
  exact.pc().watch_program(&exact_frames);
  const qx_test::Outcome want = qx_test::run_to_file(exact);
  ASSERT_TRUE(recorder.close(pc::to_units(end_us * 1000, ns))) << recorder.error();

  std::string error;
  auto recording = lines::open_vcd(path, error);
  ASSERT_NE(recording, nullptr) << error;
  EXPECT_EQ(recording->time_base().numerator, app::kReadGrid.numerator);
  EXPECT_EQ(recording->time_base().denominator, app::kReadGrid.denominator);
  app::Run replay({{}, recording.get(), {}});
  FrameLog replayed_frames;
  replay.pc().watch_program(&replayed_frames);
  const qx_test::Outcome got = qx_test::run_to_file(replay);
  std::remove(path.c_str());

  EXPECT_GT(exact_frames.frames.size(), 200u);
  EXPECT_EQ(replayed_frames.frames, exact_frames.frames);
  EXPECT_EQ(got.screen, want.screen);
  EXPECT_EQ(got.file, want.file);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.end, want.end);
}

}  // namespace
