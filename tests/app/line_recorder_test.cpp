// The sample a session file records a change of pin 13 at.
#include "app/line_recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pc/line_input.h"

namespace {

using app::record_rate;
using app::sample_at;
using lines::TimeBase;

TEST(LineRecorder, PutsASampledLinesChangesBackOnTheirOwnSamples) {
  const std::uint64_t rates[] = {3, 250'000, 1'000'000, 24'000'000, 59'659'000'000};
  const std::uint64_t samples[] = {0, 1, 2, 3, 999, 1'000'000, 3'600'000'000, 86'400'000'001};
  for (const std::uint64_t rate : rates) {
    for (const std::uint64_t sample : samples) {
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
    EXPECT_LT(pc::to_units(sample - 1, TimeBase{1, rate}), at);
  }
}

TEST(LineRecorder, RecordsASessionAtTheLinesOwnRateWhereItCan) {
  EXPECT_EQ(record_rate(TimeBase{1, 24'000'000}, true), 24'000'000u);  // a session's
  EXPECT_EQ(record_rate(TimeBase{1, 250'000}, false), 250'000u);
  EXPECT_EQ(record_rate(TimeBase{1, 1'000'000}, false), 1'000'000u);  // a VCD in us
  EXPECT_EQ(record_rate(TimeBase{10, 1'000'000}, false), 100'000u);   // in 10 us
  // Nanoseconds (a VCD in ns, the handset, a live line) would make a session of 10^9
  // samples a second: 1 MHz instead.
  EXPECT_EQ(record_rate(TimeBase{1, 1'000'000'000}, false), app::kRecordRateHz);
  EXPECT_EQ(record_rate(TimeBase{3, 1'000'000}, false), app::kRecordRateHz);
}

}  // namespace
