// The progress bar of long replays: its line, and when it shows, redraws and goes, paced by
// a wall clock that the test moves.
#include "app/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "pc/console.h"

namespace app {
namespace {

TEST(ProgressBar, LineShowsShareEmulatedTimeAndSpeed) {
  EXPECT_EQ(ProgressBar::text(0.42, pc::seconds(1513), 3400.4),
            "[#############.................]  42%  0:25:13 emulated  3400x");
  EXPECT_EQ(ProgressBar::text(1.0, pc::seconds(90'061), 51.6),
            "[##############################] 100%  25:01:01 emulated  52x");
  // A line that cannot tell its share: an empty bar and no percentage.
  EXPECT_EQ(ProgressBar::text(-1, pc::seconds(59) + 1, 7),
            "[..............................]      0:00:59 emulated  7x");
}

class TestClock final : public lines::HostClock {
 public:
  std::uint64_t monotonic_ns() override { return ns; }
  std::uint64_t ns = 1'000'000'000;
};

// A recording that is `share` of the way through (negative: it cannot tell).
class Recording final : public lines::LineSource {
 public:
  lines::TimeBase time_base() const override { return {}; }
  lines::LineStatus next(lines::LineEvent&) override { return lines::LineStatus::end; }
  const std::string& error() const override { return m_error; }
  bool progress(std::uint64_t& done, std::uint64_t& total) const override {
    if (share < 0) return false;
    total = 1000;
    done = static_cast<std::uint64_t>(share * 1000);
    return true;
  }
  double share = 0;

 private:
  std::string m_error;
};

// A bar drawing into a pipe (standing in for the terminal's standard error).
class BarTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(m_pipe, O_NONBLOCK), 0);
    start_ns = clock.ns;
  }
  void TearDown() override {
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
  }
  // A bar made now, at the start of the replay.
  ProgressBar make(bool below_text) {
    clock.ns = start_ns;
    return ProgressBar(m_pipe[1], &line, below_text, clock);
  }
  // The bar's output since the last call.
  std::string drawn() {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(m_pipe[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
    return out;
  }
  // At `ms` of wall time since the bar was made, `share` of the way: true when it drew.
  bool at(ProgressBar& bar, std::uint64_t ms, double share) {
    clock.ns = start_ns + ms * 1'000'000;
    line.share = share;
    bar.progressed(pc::seconds(1));
    return drawn().find("emulated") != std::string::npos;
  }

  TestClock clock;
  std::uint64_t start_ns = 0;
  Recording line;
  int m_pipe[2] = {-1, -1};
};

TEST_F(BarTest, ShowsOnlyAfterHalfASecondOfAReplayThatLooksToTakeMoreThanASecond) {
  struct Case {
    const char* name;
    std::uint64_t ms;
    double share;
    bool shown;
  };
  const Case cases[] = {
      {"too early, however long", 400, 0.01, false},
      {"half a second in, nearly done", 600, 0.9, false},
      {"half a second in, a third done", 600, 0.3, true},
      {"a share it cannot tell, before a second", 900, -1, false},
      {"a share it cannot tell, after a second", 1'100, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressBar bar = make(false);
    EXPECT_EQ(at(bar, c.ms, c.share), c.shown);
  }
}

TEST_F(BarTest, RedrawsAtMostTenTimesASecond) {
  ProgressBar bar = make(false);
  int draws = 0;
  for (std::uint64_t ms = 600; ms < 1'600; ms += 7) draws += at(bar, ms, 0.1) ? 1 : 0;
  EXPECT_GE(draws, 9);
  EXPECT_LE(draws, 10);
}

TEST_F(BarTest, GoesBeforeTheProgramsOutputAndForGoodAtTheEnd) {
  for (const bool below_text : {false, true}) {
    SCOPED_TRACE(below_text);
    ProgressBar bar = make(below_text);
    pc::CaptureConsole screen;
    ProgressConsole console(screen, bar);
    ASSERT_TRUE(at(bar, 600, 0.1));
    console.write(reinterpret_cast<const std::uint8_t*>("3"), 1);
    const std::string erased = drawn();
    EXPECT_NE(erased.find("\033[K"), std::string::npos) << "the bar was not taken away";
    EXPECT_EQ(erased.find("emulated"), std::string::npos);  // only cleared, nothing drawn
    EXPECT_EQ(screen.bytes(), "3");
    // Nothing to take away again until it is drawn again.
    console.write(reinterpret_cast<const std::uint8_t*>("4"), 1);
    EXPECT_EQ(drawn(), "");
    ASSERT_TRUE(at(bar, 800, 0.2));
    bar.finish();
    EXPECT_NE(drawn().find("\033[K"), std::string::npos);
    EXPECT_FALSE(at(bar, 2'000, 0.3)) << "drawn again after the end";
  }
}

}  // namespace
}  // namespace app
