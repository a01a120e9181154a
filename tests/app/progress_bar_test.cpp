// The progress bar of long replays: its line, and when it shows, redraws and goes, paced by
// a wall clock that the test moves.
#include "app/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/outputs.h"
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
  ProgressBar make(ProgressBar::Place place) {
    clock.ns = start_ns;
    return ProgressBar(
        m_pipe[1], &line, place, clock, [this] { return size; }, [this] { return foreground; });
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
    std::string ignored;
    return at(bar, ms, share, ignored);
  }
  // The same, with what it wrote in `out`.
  bool at(ProgressBar& bar, std::uint64_t ms, double share, std::string& out) {
    clock.ns = start_ns + ms * 1'000'000;
    line.share = share;
    bar.progressed(pc::seconds(1));
    out = drawn();
    return out.find("x") != std::string::npos;
  }

  TestClock clock;
  TerminalSize size;
  bool foreground = true;  // the program's the terminal's foreground process group
  std::string out;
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
    ProgressBar bar = make(ProgressBar::Place::alone);
    EXPECT_EQ(at(bar, c.ms, c.share), c.shown);
  }
}

TEST_F(BarTest, RedrawsAtMostTenTimesASecond) {
  ProgressBar bar = make(ProgressBar::Place::alone);
  int draws = 0;
  for (std::uint64_t ms = 600; ms < 1'600; ms += 7) draws += at(bar, ms, 0.1) ? 1 : 0;
  EXPECT_GE(draws, 9);
  EXPECT_LE(draws, 10);
}

TEST(ProgressBar, LineFitsTheColumnsItIsGiven) {
  struct Case {
    int columns;
    const char* text;
  };
  const Case cases[] = {
      {99, "[#############.................]  42%  0:25:13 emulated  3400x"},
      {62, "[#############.................]  42%  0:25:13 emulated  3400x"},
      {49, "[#######..........]  42%  0:25:13 emulated  3400x"},
      {34, "[#####......]  42%  0:25:13  3400x"},
      {20, "42%  0:25:13  3400x"},
      {8, "42%  0:2"},
      {0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string text = ProgressBar::text(0.42, pc::seconds(1513), 3400.4, c.columns);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(static_cast<int>(text.size()), std::max(c.columns, 0));
  }
}

TEST_F(BarTest, BesideTheTextTheBarKeepsTheBottomLineAndGivesItBackAtTheEnd) {
  size = {50, 30};
  ProgressBar bar = make(ProgressBar::Place::below_text);
  ASSERT_TRUE(at(bar, 600, 0.1, out));
  // Room is made below the cursor, lines 1-29 become the text's, and the bar is drawn on
  // line 30 within 49 columns, the cursor put back each time.
  EXPECT_EQ(out.find("\033D\033M\0337\033[1;29r\0338"), 0u) << out;
  const std::size_t line = out.find("\0337\033[30;1H\033[2K[");
  ASSERT_NE(line, std::string::npos) << out;
  const std::size_t end = out.find("\0338", line);
  EXPECT_EQ(out.substr(line + 13, end - line - 13).size(), 49u);
  // Redrawn without setting the region again.
  ASSERT_TRUE(at(bar, 800, 0.2, out));
  EXPECT_EQ(out.find("r\0338"), std::string::npos) << out;
  bar.finish();
  EXPECT_EQ(drawn(), "\0337\033[30;1H\033[2K\033[r\0338");
  EXPECT_FALSE(at(bar, 2'000, 0.3, out)) << "drawn again after the end";
  bar.finish();
  EXPECT_EQ(drawn(), "");
}

TEST_F(BarTest, AScreenThatChangesItsSizeGetsTheBarAtItsNewBottomAndWidth) {
  size = {100, 30};
  ProgressBar bar = make(ProgressBar::Place::below_text);
  ASSERT_TRUE(at(bar, 600, 0.1, out));
  size = {40, 20};
  ASSERT_TRUE(at(bar, 800, 0.2, out));
  // The old bar's line (now the last of 20) cleared, the region set anew, the bar on 20.
  EXPECT_EQ(out.find("\0337\033[20;1H\033[2K\033[r\0338\033D\033M\0337\033[1;19r\0338"), 0u) << out;
  EXPECT_NE(out.find("\033[20;1H\033[2K[##........]  20%  0:00:01 emulated  1x\0338"),
            std::string::npos)
      << out;
  // Only wider: a terminal may have reset its region then, so it is set again.
  size = {60, 20};
  ASSERT_TRUE(at(bar, 1'000, 0.25, out));
  EXPECT_EQ(out.find("\0337\033[20;1H\033[2K\033[r\0338\033D\033M\0337\033[1;19r\0338"), 0u) << out;
  // Too short a screen to spare a line: the bar goes and the screen is the text's.
  size = {40, 2};
  EXPECT_FALSE(at(bar, 1'200, 0.3, out));
  EXPECT_EQ(out, "\0337\033[2;1H\033[2K\033[r\0338");
  bar.finish();
  EXPECT_EQ(drawn(), "");
}

TEST_F(BarTest, WaitsWhileTheTextsCursorWaitsToWrap) {
  size = {20, 5};
  ProgressBar bar = make(ProgressBar::Place::below_text);
  // The program's text reaches the screen and the bar as the run's outputs.
  std::string screen;
  class Screen final : public Output {
   public:
    explicit Screen(std::string& bytes) : m_bytes(bytes) {}
    void shown(const std::uint8_t* bytes, std::size_t count) override {
      m_bytes.append(reinterpret_cast<const char*>(bytes), count);
    }

   private:
    std::string& m_bytes;
  } shown(screen);
  Outputs console;
  console.add(shown);
  console.add(bar);
  const auto write = [&](const std::string& text) {
    console.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  // A line filled to its last column: saving and restoring the cursor would lose the wrap.
  write("\nabcdefghijklmnopqrst");
  EXPECT_FALSE(at(bar, 600, 0.1, out)) << out;
  EXPECT_EQ(out, "");
  write("k");
  EXPECT_TRUE(at(bar, 610, 0.1, out));
  // Two lines' worth, a backspace, a carriage return: counted as the terminal moves.
  write("ABCDEFGHIJKLMNOPQRS\b");
  EXPECT_TRUE(at(bar, 800, 0.2, out));
  write("z");
  EXPECT_FALSE(at(bar, 1'000, 0.3, out));
  write("\r");
  EXPECT_TRUE(at(bar, 1'100, 0.4, out));
  EXPECT_EQ(screen, "\nabcdefghijklmnopqrstkABCDEFGHIJKLMNOPQRS\bz\r");
}

TEST_F(BarTest, OnItsOwnTerminalTheBarRedrawsItsLineAndClearsItAtTheEnd) {
  size = {30, 10};
  ProgressBar bar = make(ProgressBar::Place::alone);
  ASSERT_TRUE(at(bar, 600, 0.1, out));
  EXPECT_EQ(out, "\r10%  0:00:01  2x\033[K");
  bar.finish();
  EXPECT_EQ(drawn(), "\r\033[K");
}

// In the background the terminal is the shell's: nothing is drawn, a bar beside the text
// gives its line back, and a bar on its own leaves the line (the shell's prompt now) alone.
TEST_F(BarTest, InTheBackgroundNothingIsDrawn) {
  size = {30, 10};
  for (const ProgressBar::Place place :
       {ProgressBar::Place::alone, ProgressBar::Place::below_text}) {
    SCOPED_TRACE(place == ProgressBar::Place::alone ? "alone" : "below the text");
    foreground = false;
    ProgressBar bar = make(place);
    EXPECT_FALSE(at(bar, 600, 0.1, out));
    EXPECT_EQ(out, "");
    // Brought to the foreground (fg): drawn from the next redraw on.
    foreground = true;
    EXPECT_TRUE(at(bar, 700, 0.2, out));
    // Put in the background again (Ctrl-Z, bg).
    foreground = false;
    EXPECT_FALSE(at(bar, 800, 0.3, out));
    EXPECT_EQ(out, place == ProgressBar::Place::alone ? "" : "\0337\033[10;1H\033[2K\033[r\0338");
    bar.finish();
    EXPECT_EQ(drawn(), "");
  }
}

}  // namespace
}  // namespace app
