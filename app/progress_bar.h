// A progress bar for long replays, on a terminal's standard error: the share of the
// recording done, the emulated time and the speed (emulated seconds per wall second).
//
// It shows only once the replay has run for half a second and looks to take more than about
// a second in all, and redraws at most ten times a second, cut to the terminal's width as it
// is at each redraw. When the program's text goes to the same terminal, the bar has the
// terminal's bottom line to itself: the lines above it are made the terminal's scrolling
// region, so the text scrolls there and never meets the bar. finish() clears the bar's line
// and gives the whole screen back to the text; a signal that ends the program at once does
// the same through restore_terminal_from_signal(). Standard output is never written. A
// program that is not in its terminal's foreground process group (started with `&`, or put
// in the background) draws nothing, for the shell's prompt has the terminal then.
// As one of the run's outputs it hears the program's text and the clock's seconds, and
// finishes when reception is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/output.h"
#include "lines/host_clock.h"
#include "lines/line_source.h"
#include "pc/units.h"

namespace app {

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

// The size of the terminal on `fd`; 80 x 24 when it cannot tell.
TerminalSize terminal_size(int fd);

class ProgressBar final : public Output {
 public:
  using SizeOf = std::function<TerminalSize()>;
  using InForeground = std::function<bool()>;
  using BeforeWriting = std::function<void()>;

  // Where the bar is drawn: on a terminal of its own, or below the program's text on the
  // same terminal.
  enum class Place { alone, below_text };

  // `fd`: the terminal (standard error). `line`: asked for its share done (not owned; may be
  // null). `clock`: the wall clock the bar paces itself by. `size_of`: the terminal's size
  // now (unset: fd's). `in_foreground`: whether the program has its terminal now (unset:
  // unless fd is a terminal whose foreground process group is another).
  ProgressBar(int fd, const lines::LineSource* line, Place place, lines::HostClock& clock,
              SizeOf size_of = {}, InForeground in_foreground = {});
  ~ProgressBar() override { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Called before the bar writes anything: below the text, the screen writes what it holds
  // first, so that the terminal's cursor is where the text the bar was shown left it.
  void before_writing(BeforeWriting call) { m_before_writing = std::move(call); }

  void progressed(pc::Units now);
  // The program's text as it goes to the same terminal, to know the cursor's column: a line
  // filled to the last column leaves the cursor waiting to wrap, which saving and restoring
  // it would lose on some terminals (the next character would overwrite the last one), so
  // the bar is not drawn then.
  void text_written(const std::uint8_t* bytes, std::size_t count);
  void finish();

  Hears hears() const override { return {.ticks = true}; }
  void shown(const std::uint8_t* bytes, std::size_t count) override { text_written(bytes, count); }
  void tick(pc::Units now) override { progressed(now); }
  void reception_over() override { finish(); }

  // The bar's text: "[#####.....]  42%  0:25:13 emulated  3400x" (share < 0: unknown).
  static std::string text(double share, pc::Units emulated, double speed);
  // The same in at most `columns` columns: a shorter bar, then no word "emulated", then no
  // bar at all, then cut.
  static std::string text(double share, pc::Units emulated, double speed, int columns);

 private:
  // False when it could not be drawn now.
  bool draw(double share, pc::Units now, double speed);
  // The scrolling region above the bar's line, for a screen of `rows` lines.
  void keep_bottom_line(int rows);
  void give_back_bottom_line();
  // In the background: the bar off the screen, where that can be done without touching the
  // shell's line.
  void hide();
  void put(const std::string& bytes);

  int m_fd;
  const lines::LineSource* m_line;
  bool m_below_text;
  lines::HostClock& m_clock;
  SizeOf m_size_of;
  InForeground m_in_foreground;
  BeforeWriting m_before_writing;
  std::uint64_t m_start_ns;
  std::uint64_t m_last_draw_ns = 0;
  std::uint64_t m_hidden_until_ns = 0;  // in the background: looked at again then
  bool m_shown = false;                 // shown once: redrawn from then on
  bool m_drawn = false;                 // on the screen now
  std::uint64_t m_column = 0;           // of the text's cursor, counted from its line's start
  int m_region_rows = 0;                // the screen's lines when the region was set; 0: not set
  int m_region_columns = 0;
  bool m_finished = false;
};

}  // namespace app
