#include "lines/sigrok/sr_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_events.h"
#include "lines/sigrok/sigrok_library.h"

// libsigrok's demo driver stands in for a logic analyzer: it sends its samples as the host
// clock goes, in the pattern asked for. With 16 logic channels, its pattern "graycode" holds
// D15 low for the first 32767 samples, then high and low by turns for 32768 samples each
// (libsigrok 0.5.2).

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines::open_sr_capture;

const std::string kGraycode = "demo:logic_channels=16:analog_channels=0:pattern=graycode";

std::unique_ptr<lines::LineSource> open_demo(const std::string& setting,
                                             std::size_t queue = lines::kCaptureQueueChanges) {
  std::string error;
  auto source = open_sr_capture(setting, error, queue);
  EXPECT_NE(source, nullptr) << error;
  return source;
}

// Skips where libsigrok, or its demo driver, is not there.
bool demo_available() {
  if (!lines::sigrok_available()) return false;
  std::string error;
  return open_sr_capture("demo", error) != nullptr;
}

#define SKIP_WITHOUT_DEMO() \
  if (!demo_available()) GTEST_SKIP() << "no libsigrok, or no demo driver in it"

struct Captured {
  std::vector<LineEvent> changes;
  LineStatus status = LineStatus::pending;
  LineEvent last;  // the end, after `end`
};

// The source's changes as the PC reads a timestamped line: until `count` of them (or its end
// or failure), waiting at its horizon, which never goes back nor before a change handed out.
Captured capture(lines::LineSource& source, std::size_t count) {
  Captured out;
  std::uint64_t horizon = 0;
  while (out.changes.size() < count) {
    LineEvent event;
    out.status = source.next(event);
    if (out.status == LineStatus::change) {
      out.changes.push_back(event);
    } else if (out.status == LineStatus::pending) {
      EXPECT_GE(source.horizon(), horizon);
      horizon = source.horizon();
      if (!out.changes.empty()) {
        EXPECT_GE(horizon, out.changes.back().time);
      }
      source.wait(10'000'000);
    } else {
      out.last = event;
      break;
    }
  }
  return out;
}

TEST(SrCapture, StampsTheDevicesChangesWithTheirSampleIndexes) {
  SKIP_WITHOUT_DEMO();
  // At the default 1 MHz, and at the slowest rate taken.
  for (const std::string rate : {"", ":samplerate=250k"}) {
    SCOPED_TRACE(rate);
    auto source = open_demo(kGraycode + rate + "#D15");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->timing(), lines::LineTiming::timestamped);
    EXPECT_EQ(source->time_base().numerator, 1u);
    EXPECT_EQ(source->time_base().denominator, rate.empty() ? 1'000'000u : 250'000u);
    EXPECT_EQ(source->initial_level(), 1);
    EXPECT_EQ(source->begin(), 0u);  // reception begins at sample 0
    const Captured got = capture(*source, 4);
    EXPECT_EQ(got.changes, (std::vector<LineEvent>{{0, 0}, {32767, 1}, {65535, 0}, {98303, 1}}));
  }
}

TEST(SrCapture, AnAcquisitionThatReachesItsLimitEndsTheLine) {
  SKIP_WITHOUT_DEMO();
  auto source = open_demo(kGraycode + ":limit_samples=70000#D15");
  ASSERT_NE(source, nullptr);
  source->begin();
  const Captured got = capture(*source, 100);
  EXPECT_EQ(got.status, LineStatus::end) << source->error();
  EXPECT_EQ(got.changes, (std::vector<LineEvent>{{0, 0}, {32767, 1}, {65535, 0}}));
  EXPECT_EQ(got.last.time, 70'000u);
}

TEST(SrCapture, ABlockOfMoreChangesThanTheQueueHoldsIsAnOverrun) {
  SKIP_WITHOUT_DEMO();
  // D0 of "graycode" changes every second sample: the device's first block of 4096 samples
  // holds some 2000 changes, and the queue has room for 100.
  auto source = open_demo("demo:pattern=graycode#D0", 100);
  ASSERT_NE(source, nullptr);
  source->begin();
  const Captured got = capture(*source, 1);
  EXPECT_EQ(got.status, LineStatus::error);
  EXPECT_TRUE(got.changes.empty());
  EXPECT_EQ(source->error(),
            "sigrok:demo (Demo device): overrun: more than 100 changes came in before the "
            "program could take them; the capture was stopped");
}

TEST(SrCapture, StopsTheAcquisitionWhenTheSourceGoes) {
  SKIP_WITHOUT_DEMO();
  // In the middle of a capture, as soon as it has begun, and before it has.
  auto capturing = open_demo(kGraycode + "#D15");
  ASSERT_NE(capturing, nullptr);
  capturing->begin();
  EXPECT_EQ(capture(*capturing, 2).changes.size(), 2u);
  capturing.reset();
  auto beginning = open_demo(kGraycode);
  ASSERT_NE(beginning, nullptr);
  beginning->begin();
  beginning.reset();
  open_demo("demo").reset();
  // The device is free again.
  auto again = open_demo(kGraycode + "#D15");
  ASSERT_NE(again, nullptr);
  again->begin();
  EXPECT_EQ(capture(*again, 1).changes, (std::vector<LineEvent>{{0, 0}}));
}

TEST(SrCapture, ReportsWhatItCannotCaptureInOneLine) {
  SKIP_WITHOUT_DEMO();
  struct Case {
    std::string setting;
    std::string error;
  };
  const Case cases[] = {
      {"demo:samplerate=100k",
       "sigrok:demo: samplerate=100k: 100000 Hz is too slow: the program's tick is 19.28 us, "
       "and it needs a few samples a tick (250 kHz at least)"},
      {"demo:samplerate=1.5",
       "sigrok:demo: samplerate=1.5: not a whole number (for instance 2m, "
       "250k, 1000000)"},
      {"nosuch", "sigrok:nosuch: no such libsigrok driver (sigrok-cli -L lists them)"},
      {"demo:nosuch=1", "sigrok:demo: no libsigrok option named nosuch"},
      {"demo:pattern", "sigrok:demo: 'pattern' is not OPTION=VALUE"},
      {"demo#", "sigrok:demo: no channel name after '#'"},
      {":samplerate=1m",
       "sigrok::samplerate=1m: expected sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL]"},
      {"demo#TXD",
       "sigrok:demo (Demo device): no channel named TXD (channels: D0, D1, D2, D3, D4, D5, D6, "
       "D7)"},
      {"demo:pattern=nosuch",
       "sigrok:demo (Demo device): cannot set pattern=nosuch: invalid argument"},
      {"demo:coupling=DC", "sigrok:demo (Demo device): coupling=DC: the device has no such option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string error;
    EXPECT_EQ(open_sr_capture(c.setting, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

TEST(SrCapture, SaysSoWhenBuiltWithoutLibsigrok) {
  if (lines::sigrok_available()) GTEST_SKIP() << "built with libsigrok";
  std::string error;
  EXPECT_EQ(open_sr_capture("fx2lafw#D0", error), nullptr);
  EXPECT_EQ(error,
            "sigrok:fx2lafw: built without libsigrok (install libsigrok-dev and build again)");
}

}  // namespace
