// qx_linegen as a process, driving a shared line that this test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lines/handset/handset_source.h"
#include "lines/rig/shared_line.h"
#include "tests/lines/line_events.h"

// Declared by hand for posix_spawn, so that the generator inherits this test's environment.
extern char** environ;

namespace lines {
namespace {

// A nap lasts at least 1 ms, so a step gets 20 seconds or more.
constexpr int kPatience = 20'000;  // 1 ms naps: how long a step may take before the test gives up

void nap() {
  usleep(1'000);
}

// This clock is shared by all processes of the machine, so its readings can be compared with
// stamps made by the generator.
std::uint64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Runs qx_linegen as a child, with its standard error going to a file. m_pid is above 0 only while
// there is a child not yet reaped.
class Linegen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side from sharing a line or a
    // message file.
    const std::string base = ::testing::TempDir() + "qx_linegen_" + std::to_string(getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_line = base + ".line";
    m_messages = base + ".err";
  }
  void TearDown() override {
    // A child still running after a failed test is killed and reaped before the files are removed,
    // so it can't use them afterwards. A file that is already gone does no harm here.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    unlink(m_line.c_str());
    unlink(m_messages.c_str());
  }

  void start(std::vector<std::string> arguments) {
    // The program's path goes in before the pointers below are taken, because inserting moves the
    // strings and would leave those pointers dangling.
    arguments.insert(arguments.begin(), QX_LINEGEN_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptor 2 is standard error. O_TRUNC empties the file at each start, so a test that
    // starts several processes in turn sees only the latest one's messages.
    posix_spawn_file_actions_addopen(&files, 2, m_messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // posix_spawn returns the error number itself. A failed ASSERT leaves only this function, and
    // the calling test goes on.
    ASSERT_EQ(posix_spawn(&m_pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
  }

  // The exit status, or -1 if the process did not end in time (it is then killed).
  int wait_for_exit() {
    for (int tries = 0; tries < kPatience; ++tries, nap()) {
      int status = 0;
      // WNOHANG returns 0 while the child runs, so a hung generator uses up the tries and does not
      // block the test.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Once reaped, the number may belong to another process, which TearDown must not kill.
        m_pid = -1;
        // A death by signal becomes 128 plus its number, 137 for SIGKILL, which can't be taken for
        // the exit statuses 0, 1 and 2 expected here.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    // m_pid is kept, so that TearDown still kills the child.
    return -1;
  }

  std::unique_ptr<LineSource> attach() {
    std::string error;
    // The generator needs time to create the line after it is spawned, so failures to open are
    // retried and only the last error is reported.
    for (int tries = 0; tries < kPatience; ++tries, nap()) {
      if (std::unique_ptr<LineSource> line = open_shared_line(m_line, linux_host_clock(), error))
        return line;
    }
    ADD_FAILURE() << error;
    return nullptr;
  }

  // Call this after wait_for_exit: until then the generator may still be writing.
  std::string messages() const {
    std::ifstream file(m_messages);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string m_line;
  std::string m_messages;
  pid_t m_pid = -1;
};

TEST_F(Linegen, PlaysTheHandsetsChangesInOrderStampedOnTheHostClock) {
  std::string error;
  const std::unique_ptr<LineSource> handset = make_handset("1#", error);
  ASSERT_NE(handset, nullptr) << error;
  const lines_test::Drained expected = lines_test::drain(*handset);

  start({"--delay-ms", "20", "handset:1#", m_line});
  const std::uint64_t before = monotonic_ns();
  const std::unique_ptr<LineSource> line = attach();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->initial_level(), 1);

  std::vector<std::uint8_t> levels;
  std::uint64_t last = before;
  LineEvent event;
  LineStatus status = LineStatus::pending;
  // The inner loop takes all that is ready, and a nap follows only when nothing is. On `end` the
  // event holds the time of the line's end, which is checked below.
  for (int tries = 0; tries < kPatience && status != LineStatus::end; ++tries) {
    while ((status = line->next(event)) == LineStatus::change) {
      levels.push_back(event.level);
      EXPECT_GE(event.time, last);
      last = event.time;
    }
    ASSERT_NE(status, LineStatus::error) << line->error();
    if (status == LineStatus::pending) nap();
  }
  ASSERT_EQ(status, LineStatus::end);
  EXPECT_GE(event.time, last);
  EXPECT_LE(event.time, monotonic_ns());

  // The shared line is expected to carry only changes of level. Starting from high, an event that
  // repeats the level before it is left out of the comparison.
  std::vector<std::uint8_t> sent;
  std::uint8_t level = 1;
  for (const LineEvent& change : expected.events) {
    if (change.level != level) sent.push_back(change.level);
    level = change.level;
  }
  EXPECT_EQ(levels, sent);
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_NE(messages().find(std::to_string(sent.size()) + " changes published, late by"),
            std::string::npos)
      << messages();
  EXPECT_NE(access(m_line.c_str(), F_OK), 0);  // removed
}

TEST_F(Linegen, AtASpeedTheLinesClockRunsAheadOfTheHostsAndEachChangeKeepsItsTimeOnTheLine) {
  std::string error;
  const std::unique_ptr<LineSource> handset = make_handset("0123456789", error);
  ASSERT_NE(handset, nullptr) << error;
  const lines_test::Drained expected = lines_test::drain(*handset);
  const TimeBase base = handset->time_base();
  // The handset's changes of level, in ns from its start.
  std::vector<std::uint64_t> sent;
  std::uint8_t level = 1;
  for (const LineEvent& change : expected.events) {
    if (change.level != level) {
      // The product needs 128 bits: at nanosecond ticks, a time beyond about 18.4 s multiplied by
      // 1e9 would overflow 64 bits.
      sent.push_back(static_cast<std::uint64_t>(static_cast<unsigned __int128>(change.time) *
                                                base.numerator * 1'000'000'000u /
                                                base.denominator));
    }
    level = change.level;
  }
  ASSERT_GT(sent.size(), 2u);

  // At speed 50 one second of the line passes in 20 ms of the host's time, so by then its stamps
  // are some 980 ms ahead.
  start({"--delay-ms", "20", "--speed", "50", "handset:0123456789", m_line});
  const std::unique_ptr<LineSource> line = attach();
  ASSERT_NE(line, nullptr);
  std::vector<std::uint64_t> stamps;
  LineEvent event;
  LineStatus status = LineStatus::pending;
  for (int tries = 0; tries < kPatience && status != LineStatus::end; ++tries) {
    while ((status = line->next(event)) == LineStatus::change) stamps.push_back(event.time);
    ASSERT_NE(status, LineStatus::error) << line->error();
    if (status == LineStatus::pending) nap();
  }
  ASSERT_EQ(status, LineStatus::end);
  // The end of a line of more than a second is stamped well ahead of the host's clock when
  // the reader sees it, 50 times as fast; the changes are as far apart as on the handset.
  EXPECT_GT(event.time, monotonic_ns() + 500'000'000);
  ASSERT_EQ(stamps.size(), sent.size());
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    SCOPED_TRACE(i);
    // Measured from the first change, because the line's starting time is not known here.
    // Comparing every change with the first also keeps small errors from adding up unseen, as they
    // could between neighbours. The difference is signed, so a change may be early or late.
    const auto apart = static_cast<std::int64_t>(stamps[i] - stamps[0]);
    const auto expected_apart = static_cast<std::int64_t>(sent[i] - sent[0]);
    EXPECT_LE(std::abs(apart - expected_apart), 1);
  }
  EXPECT_EQ(wait_for_exit(), 0);
}

TEST_F(Linegen, StopsWhenTheReaderGoesAway) {
  // Ten keys leave much of the line still to be played when the reader goes after the first
  // change.
  start({"--delay-ms", "0", "handset:0000000000", m_line});
  std::unique_ptr<LineSource> line = attach();
  ASSERT_NE(line, nullptr);
  LineEvent event;
  LineStatus status = LineStatus::pending;
  for (int tries = 0; tries < kPatience && status == LineStatus::pending; ++tries, nap()) {
    status = line->next(event);
  }
  ASSERT_EQ(status, LineStatus::change);
  // Destroying the source closes the line in the regular way, which the generator treats as
  // success, with exit status 0.
  line.reset();
  EXPECT_EQ(wait_for_exit(), 0);
  EXPECT_NE(messages().find("the reader closed the line"), std::string::npos) << messages();
}

TEST_F(Linegen, EndsWhenItsReaderIsKilledEvenWithTheRingFull) {
  // A ring of 16 changes, full at once: the generator waits for room that a killed reader
  // never makes.
  start({"--delay-ms", "0", "--capacity", "16", "handset:0123456789", m_line});
  // The reader has to be a process of its own to be killed. It dies inside this block and never
  // reaches its copy of TearDown, which would kill the generator and remove the files.
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    std::unique_ptr<LineSource> line = attach();
    LineEvent event;
    while (line != nullptr && line->next(event) == LineStatus::pending) nap();
    // SIGKILL runs no destructors, so the source can't mark the line as closed.
    raise(SIGKILL);  // gone without closing the line
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Unlike a reader that closes the line, one that vanishes makes the generator fail.
  EXPECT_EQ(wait_for_exit(), 1);
  EXPECT_NE(messages().find(m_line + ": its reader ended without closing the line"),
            std::string::npos)
      << messages();
  // The line is gone with it: a new reader is told to start the generator again.
  EXPECT_NE(access(m_line.c_str(), F_OK), 0);
}

TEST_F(Linegen, BadArgumentsAndSourcesStopItBeforeItStarts) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // Status 2 is for mistakes in the arguments, status 1 for a source that can't be opened. The
  // messages are fragments to be found in the output.
  const std::vector<Case> cases = {
      {{}, 2, "usage: qx_linegen"},
      {{"handset:1"}, 2, "qx_linegen: a SOURCE and a PATH are needed"},
      {{"--delay-ms", "soon", "handset:1", "LINE"}, 2, "qx_linegen: --delay-ms 'soon': not"},
      {{"--capacity", "1000", "handset:1", "LINE"}, 2, "'1000': not a power of two"},
      {{"--speed", "0", "handset:1", "LINE"}, 2, "qx_linegen: --speed '0': not"},
      {{"--speed", "fast", "handset:1", "LINE"}, 2, "qx_linegen: --speed 'fast': not"},
      {{"--bogus", "handset:1", "LINE"}, 2, "qx_linegen: unknown option '--bogus'"},
      {{"morse:...", "LINE"}, 1, "qx_linegen: morse:...: unknown source"},
      {{"handset:1x", "LINE"}, 1, "qx_linegen: handset: unknown key 'x' at position 2"},
      {{"vcd:/nonexistent/capture.vcd", "LINE"}, 1, "qx_linegen: /nonexistent/capture.vcd"},
  };
  // Each case is copied, since "LINE" is replaced with this test's own path.
  for (Case c : cases) {
    for (std::string& argument : c.arguments) {
      if (argument == "LINE") argument = m_line;
    }
    SCOPED_TRACE(c.message);
    start(c.arguments);
    EXPECT_EQ(wait_for_exit(), c.status);
    EXPECT_NE(messages().find(c.message), std::string::npos) << messages();
    // A refused start must not leave a line behind for a reader to find.
    EXPECT_NE(access(m_line.c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace lines
