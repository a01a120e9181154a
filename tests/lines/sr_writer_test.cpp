/*
 * Records level changes on a line into a sigrok session file and replays that file to see that the
 * same line comes back. A round trip has a fixed order: open with a rate and a starting level,
 * changes in rising sample order with flushes between them, close with the sample count, then
 * open_sr on the finished path. Further tests cover refusals with their messages and the text of a
 * sample rate against libsigrok's own. The last one runs only in a build without the library.
 */
#include "lines/sigrok/sr_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>
#endif

#include "line_events.h"
#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/sr_source.h"

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines::SrWriter;
using lines_test::drain;
using lines_test::Drained;
using lines_test::temp_file;

TEST(SrWriter, WrittenSessionsReadBackToTheSameLine) {
  SKIP_WITHOUT_SIGROK();
  struct Case {
    const char* name;
    std::uint64_t rate;
    std::uint8_t initial;
    std::vector<LineEvent> written;
    std::uint64_t samples;
    std::vector<LineEvent> read;  // what a replay gives
    std::uint64_t end;
    std::vector<std::uint64_t> flushes = {};  // where a chunk is cut, as a live recording does
  };
  constexpr std::uint64_t kBlock = 4 << 20;  // the samples the writer hands over at once
  // Noise: more runs in a chunk than a line has, so that its samples are written out for zlib
  // part way through it.
  std::vector<LineEvent> noise;
  for (std::uint64_t i = 1; i <= 300'000; ++i) {
    // The times run 4, 6, 10, 12 and so on with levels 0, 1, 0, 1, which makes runs of 2 and 4
    // samples in turn. The line starts at 1, so each entry is a real change and none may be merged
    // on the way.
    noise.push_back({i * 3 + i % 2, static_cast<std::uint8_t>(i % 2 == 0 ? 1 : 0)});
  }
  const std::uint64_t noise_end = noise.back().time + 10;
  const Case cases[] = {
      {"a frame at 1 MHz",
       1'000'000,
       1,
       {{50000, 0}, {55006, 1}},
       105006,
       {{50000, 0}, {55006, 1}},
       105006},
      {"low from the start at 250 kHz",
       250'000,
       0,
       {{10, 1}, {11, 0}},
       20,
       {{0, 0}, {10, 1}, {11, 0}},
       20},
      {"changes within one sample: the last one stays",
       1'000'000,
       1,
       {{5, 0}, {5, 1}, {8, 0}, {8, 1}, {8, 0}},
       10,
       {{8, 0}},
       10},
      {"across the blocks",
       1'000'000,
       1,
       {{kBlock - 1, 0}, {kBlock, 1}, {2 * kBlock + 1, 0}},
       2 * kBlock + 5,
       {{kBlock - 1, 0}, {kBlock, 1}, {2 * kBlock + 1, 0}},
       2 * kBlock + 5},
      {"a last change after the end asked for", 1'000'000, 1, {{30, 0}}, 10, {{30, 0}}, 31},
      // A chunk whose line goes back to the level it began with, after a quiet chunk of as
      // many samples at that level: its own samples, not the quiet one's again.
      {"a frame in a second flushed after a quiet one",
       1'000'000,
       1,
       {{1'050'000, 0}, {1'055'006, 1}},
       3'000'000,
       {{1'050'000, 0}, {1'055'006, 1}},
       3'000'000,
       {1'000'000, 2'000'000}},
      {"noise", 1'000'000, 1, noise, noise_end, noise, noise_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_file("", ".sr");
    SrWriter writer;
    ASSERT_TRUE(writer.open(path, c.rate, c.initial)) << writer.error();
    std::size_t flushed = 0;
    for (const LineEvent& change : c.written) {
      // A flush has to reach the writer before a change at the same or a later sample. With cuts
      // at 1000000 and 2000000 and changes at 1050000 and 1055006, the first cut is made here and
      // the second in the loop after the changes.
      for (; flushed < c.flushes.size() && c.flushes[flushed] <= change.time; ++flushed) {
        ASSERT_TRUE(writer.flush(c.flushes[flushed])) << writer.error();
      }
      ASSERT_TRUE(writer.change(change.time, change.level)) << writer.error();
    }
    for (; flushed < c.flushes.size(); ++flushed) {
      ASSERT_TRUE(writer.flush(c.flushes[flushed])) << writer.error();
    }
    // The count is a minimum: with a change at sample 30 and 10 samples asked for, the replay ends
    // at 31, so the last level still gets one sample.
    ASSERT_TRUE(writer.close(c.samples)) << writer.error();
    std::string error;
    auto session = lines::open_sr(path + "#TXD", error);
    ASSERT_NE(session, nullptr) << error;
    EXPECT_EQ(session->time_base().denominator, c.rate);
    const Drained read = drain(*session);
    EXPECT_EQ(read.status, LineStatus::end) << session->error();
    EXPECT_EQ(read.events, c.read);
    EXPECT_EQ(read.end, c.end);
  }
}

TEST(SrWriter, ReportsWhatItCannotWrite) {
  SKIP_WITHOUT_SIGROK();
  SrWriter writer;
  EXPECT_FALSE(writer.open("/nonexistent/rec.sr", 1'000'000));
  EXPECT_EQ(writer.error(), "/nonexistent/rec.sr: cannot create: No such file or directory");
  EXPECT_FALSE(writer.change(1, 0));
  EXPECT_EQ(writer.error(), "/nonexistent/rec.sr: not open");

  const std::string path = temp_file("", ".sr");
  ASSERT_TRUE(writer.open(path, 1'000'000)) << writer.error();
  ASSERT_TRUE(writer.change(100, 0));
  // A refused change leaves the session open, which is why the close at 200 still succeeds.
  EXPECT_FALSE(writer.change(99, 1));
  EXPECT_EQ(writer.error(), path + ": change at sample 99 after sample 100");
  EXPECT_TRUE(writer.close(200)) << writer.error();

  // A rate whose samples the emulated clock's range would take past 64 bits: nothing made.
  const std::string fast = temp_file("", ".sr");
  // The path must not exist before the call, or the access check below could not tell whether open
  // made a file.
  unlink(fast.c_str());
  EXPECT_FALSE(writer.open(fast, 18'446'744'073'708'551'616u));
  EXPECT_EQ(writer.error(), fast +
                                ": a sample rate of 18446744073708551616 Hz, past the 122978293824 "
                                "Hz at most that a session can count to the emulated clock's end");
  EXPECT_NE(access(fast.c_str(), F_OK), 0);
  // The largest rate taken. Over the clock's 150000000 s it gives 18446744073600000000 samples,
  // just under 2^64; 1 Hz more would give 18446744073750000000, past it.
  EXPECT_TRUE(writer.open(fast, 122'978'293'824u)) << writer.error();
  EXPECT_TRUE(writer.close(1)) << writer.error();
}

TEST(SrWriter, WritesTheSampleRateAsLibsigrokDoes) {
  SKIP_WITHOUT_SIGROK();
#ifdef QX_HAVE_SIGROK
  for (const std::uint64_t rate :
       {1ull, 999ull, 1'000ull, 1'500ull, 250'000ull, 1'000'000ull, 1'234'567ull, 24'000'000ull,
        100'000'001ull, 10'000'000'000ull, 59'659'000'000ull, 122'978'293'824ull,
        1'000'000'000'000ull, 18'446'744'073'709'551'615ull}) {
    SCOPED_TRACE(rate);
    char* theirs = sr_samplerate_string(rate);
    ASSERT_NE(theirs, nullptr);
    // This expectation does not stop the test, so the string libsigrok allocated is still freed
    // after a mismatch.
    EXPECT_EQ(lines::session_rate_text(rate), theirs);
    g_free(theirs);
  }
#endif
}

TEST(SrWriter, SaysSoWhenBuiltWithoutLibsigrok) {
  if (lines::sigrok_available()) GTEST_SKIP() << "built with libsigrok";
  SrWriter writer;
  EXPECT_FALSE(writer.open(temp_file("", ".sr"), 1'000'000));
  EXPECT_NE(writer.error().find("built without libsigrok (install libsigrok-dev"),
            std::string::npos);
}

}  // namespace
