// A recording whose program is killed keeps what had gone to its file: every change up to its
// last flush, read back by the reader of its format as a recording that ends there. The
// writer runs in a child process that dies at a chosen moment: just after a flush (between
// chunks), half a second later (inside a chunk), in the middle of the next flush's write (the
// file-size limit stops the child there, as a kill would), or before its first flush (an empty
// recording).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line_events.h"
#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/sr_source.h"
#include "lines/sigrok/sr_writer.h"
#include "lines/vcd/vcd_source.h"
#include "lines/vcd/vcd_writer.h"

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines_test::drain;
using lines_test::Drained;

constexpr std::uint64_t kSecond = 1'000'000;  // ticks: samples at 1 MHz, a VCD in us
constexpr std::uint64_t kStep = kSecond / 10;
constexpr std::uint64_t kFlushed = 3 * kSecond;  // the last flush before the child dies

enum class Moment { between_chunks, inside_a_chunk, during_a_flush, before_its_first_flush };
enum class Format { session, vcd };

// The line: a change every 100 ms, low first, up to (not including) `end`.
std::vector<LineEvent> line_until(std::uint64_t end) {
  std::vector<LineEvent> line;
  for (std::uint64_t time = kStep; time < end; time += kStep) {
    line.push_back({time, static_cast<std::uint8_t>(line.size() % 2 == 0 ? 0 : 1)});
  }
  return line;
}

off_t size_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// The child: records the line, flushing every second, and dies at `moment`.
[[noreturn]] void record_and_die(Format format, const std::string& path, Moment moment) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  lines::SrWriter session;
  lines::VcdWriter vcd;
  const bool opened = format == Format::session ? session.open(path, kSecond)
                                                : vcd.open(path, lines::TimeBase{1, kSecond});
  if (!opened) _exit(2);
  const auto flush = [&](std::uint64_t at) {
    if (!(format == Format::session ? session.flush(at) : vcd.flush())) _exit(3);
  };
  std::uint64_t next_flush = kSecond;
  if (moment == Moment::before_its_first_flush) {
    for (const LineEvent& change : line_until(kSecond / 2)) {
      if (!(format == Format::session ? session.change(change.time, change.level)
                                      : vcd.change(change.time, change.level))) {
        _exit(3);
      }
    }
    raise(SIGKILL);
  }
  for (const LineEvent& change : line_until(kFlushed + kSecond / 2)) {
    for (; next_flush <= change.time && next_flush <= kFlushed; next_flush += kSecond) {
      flush(next_flush);
      if (next_flush == kFlushed && moment == Moment::between_chunks) raise(SIGKILL);
    }
    const bool ok = format == Format::session ? session.change(change.time, change.level)
                                              : vcd.change(change.time, change.level);
    if (!ok) _exit(3);
  }
  if (moment == Moment::during_a_flush) {
    // A few bytes of the next flush reach the file.
    const rlimit limit{static_cast<rlim_t>(size_of(path) + 7), RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    flush(kFlushed + kSecond);
    _exit(4);  // not reached
  }
  raise(SIGKILL);
  _exit(5);
}

std::string moment_name(Moment moment) {
  switch (moment) {
    case Moment::between_chunks:
      return "between chunks";
    case Moment::inside_a_chunk:
      return "inside a chunk";
    case Moment::during_a_flush:
      return "during a flush";
    case Moment::before_its_first_flush:
      return "before its first flush";
  }
  return "";
}

TEST(KilledRecording, KeepsEveryChangeUpToItsLastFlush) {
  const Moment moments[] = {Moment::between_chunks, Moment::inside_a_chunk, Moment::during_a_flush,
                            Moment::before_its_first_flush};
  for (const Format format : {Format::session, Format::vcd}) {
    if (format == Format::session && !lines::sigrok_available()) continue;
    for (const Moment moment : moments) {
      const std::string suffix = format == Format::session ? ".sr" : ".vcd";
      SCOPED_TRACE(suffix + " " + moment_name(moment));
      const std::string path = lines_test::temp_file("", suffix);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) record_and_die(format, path, moment);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << WEXITSTATUS(status);

      std::string error;
      auto replay =
          format == Format::session ? lines::open_sr(path, error) : lines::open_vcd(path, error);
      ASSERT_NE(replay, nullptr) << error;
      const Drained read = drain(*replay);
      EXPECT_EQ(read.status, LineStatus::end) << replay->error();
      // Every change before the last flush, and nothing that was not the line's.
      const std::uint64_t flushed = moment == Moment::before_its_first_flush ? 0 : kFlushed;
      const std::vector<LineEvent> kept = line_until(flushed);
      const std::vector<LineEvent> sent = line_until(flushed + kSecond / 2);
      ASSERT_GE(read.events.size(), kept.size());
      ASSERT_LE(read.events.size(), sent.size());
      EXPECT_EQ(read.events,
                std::vector<LineEvent>(
                    sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(read.events.size())));
      EXPECT_GE(read.end, kept.empty() ? 0 : kept.back().time);
      if (format == Format::session) {
        // The samples end where the last whole chunk does (none: an empty session), and a
        // replay says the session was cut short, and how to make it whole.
        EXPECT_EQ(read.end, flushed);
        const std::vector<std::string> notices = replay->take_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], path +
                                  ": the session was not finished (its recording was cut "
                                  "short): it is read up to its last whole chunk; for a file "
                                  "that sigrok's tools open, replay it once with "
                                  "QX_RECORD=new.sr");
      }
    }
  }
}

// A finished session has its directory: its replay reads it whole and gives no notice. (Other
// programs' readers, libsigrok's among them, load the writer's sessions too:
// session_archive_test.cpp.)
TEST(KilledRecording, AFinishedSessionHasItsDirectory) {
  SKIP_WITHOUT_SIGROK();
  const std::string path = lines_test::temp_file("", ".sr");
  lines::SrWriter writer;
  ASSERT_TRUE(writer.open(path, kSecond)) << writer.error();
  for (const LineEvent& change : line_until(2 * kSecond)) {
    if (change.time == kSecond) {
      ASSERT_TRUE(writer.flush(kSecond)) << writer.error();
    }
    ASSERT_TRUE(writer.change(change.time, change.level)) << writer.error();
  }
  ASSERT_TRUE(writer.close(2 * kSecond)) << writer.error();
  std::string error;
  auto replay = lines::open_sr(path, error);
  ASSERT_NE(replay, nullptr) << error;
  const Drained read = drain(*replay);
  EXPECT_EQ(read.status, LineStatus::end) << replay->error();
  EXPECT_EQ(read.events, line_until(2 * kSecond));
  EXPECT_EQ(read.end, 2 * kSecond);
  EXPECT_TRUE(replay->take_notices().empty());
}

}  // namespace
