// A progress bar for long replays, on a terminal's standard error: the share of the
// recording done, the emulated time and the speed (emulated seconds per wall second).
//
// It shows only once the replay has run for half a second and looks to take more than about
// a second in all, and redraws at most ten times a second. When the program's text goes to
// the same terminal, the bar keeps to the line below it and is taken away before each piece
// of the program's output (ProgressConsole) until the next redraw, so the text reads as
// without it. finish() takes it away for good. Standard output is never written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "pc/console.h"
#include "pc/line_source.h"
#include "pc/pc.h"
#include "pc/units.h"

namespace pc {

class ProgressBar final : public ProgressWatcher {
 public:
  // `fd`: the terminal (standard error). `line`: asked for its share done (not owned; may be
  // null). `below_text`: the program's text is on the same terminal.
  ProgressBar(int fd, const LineSource* line, bool below_text);
  ~ProgressBar() override { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void progressed(Units now) override;
  // Before each write of the program's text: the bar goes, to come back at the next redraw.
  void before_output();
  void finish();

  // The bar's text: "[#####.....]  42%  0:25:13  3400x" (share < 0: unknown).
  static std::string text(double share, Units emulated, double speed);

 private:
  using Clock = std::chrono::steady_clock;
  void draw(const std::string& bar);
  void erase();
  void put(const std::string& bytes);

  int m_fd;
  const LineSource* m_line;
  bool m_below_text;
  Clock::time_point m_start;
  Clock::time_point m_last_draw;
  bool m_shown = false;  // shown once: redrawn from then on
  bool m_drawn = false;  // on the screen now
};

// The program's console on a terminal that also shows the bar.
class ProgressConsole final : public ConsoleSink {
 public:
  ProgressConsole(ConsoleSink& console, ProgressBar& bar) : m_console(console), m_bar(bar) {}
  void write(const std::uint8_t* bytes, std::size_t count) override {
    m_bar.before_output();
    m_console.write(bytes, count);
  }

 private:
  ConsoleSink& m_console;
  ProgressBar& m_bar;
};

}  // namespace pc
