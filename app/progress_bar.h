// A progress bar for long replays, on a terminal's standard error: the share of the
// recording done, the emulated time and the speed (emulated seconds per wall second).
//
// It shows only once the replay has run for half a second and looks to take more than about
// a second in all, and redraws at most ten times a second. When the program's text goes to
// the same terminal, the bar keeps to the line below it and is taken away before each piece
// of the program's output (ProgressConsole) until the next redraw, so the text reads as
// without it. finish() takes it away for good. Standard output is never written.
#pragma once

#include <cstdint>
#include <string>

#include "lines/host_clock.h"
#include "lines/line_source.h"
#include "pc/console.h"
#include "pc/progress_pacer.h"
#include "pc/units.h"

namespace app {

class ProgressBar final : public pc::ProgressWatcher {
 public:
  // `fd`: the terminal (standard error). `line`: asked for its share done (not owned; may be
  // null). `below_text`: the program's text is on the same terminal. `clock`: the wall
  // clock the bar paces itself by.
  ProgressBar(int fd, const lines::LineSource* line, bool below_text, lines::HostClock& clock);
  ~ProgressBar() override { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void progressed(pc::Units now) override;
  // Before each write of the program's text: the bar goes, to come back at the next redraw.
  void before_output();
  void finish();

  // The bar's text: "[#####.....]  42%  0:25:13  3400x" (share < 0: unknown).
  static std::string text(double share, pc::Units emulated, double speed);

 private:
  void draw(const std::string& bar);
  void erase();
  void put(const std::string& bytes);

  int m_fd;
  const lines::LineSource* m_line;
  bool m_below_text;
  lines::HostClock& m_clock;
  std::uint64_t m_start_ns;
  std::uint64_t m_last_draw_ns = 0;
  bool m_shown = false;  // shown once: redrawn from then on
  bool m_drawn = false;  // on the screen now
  bool m_finished = false;
};

// The program's console on a terminal that also shows the bar.
class ProgressConsole final : public pc::ConsoleSink {
 public:
  ProgressConsole(pc::ConsoleSink& console, ProgressBar& bar) : m_console(console), m_bar(bar) {}
  void write(const std::uint8_t* bytes, std::size_t count) override {
    m_bar.before_output();
    m_console.write(bytes, count);
  }

 private:
  pc::ConsoleSink& m_console;
  ProgressBar& m_bar;
};

}  // namespace app
