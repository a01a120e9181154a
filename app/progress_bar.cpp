#include "app/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "app/terminal.h"

namespace app {
namespace {

constexpr std::uint64_t kShowAfterNs = 500'000'000;
constexpr std::uint64_t kRedrawEveryNs = 100'000'000;
constexpr double kWorthShowing = 1.0;  // seconds of wall time in all
constexpr int kBarWidth = 30;
constexpr int kShortestBar = 10;
// A screen this short has no line to spare for the bar beside the text.
constexpr int kFewestRows = 3;

// ESC 7 / ESC 8 save and restore the cursor; ESC D moves down a line (scrolling at the
// bottom) and ESC M up a line, both keeping the column; ESC [T;Br sets the scrolling region
// (ESC [r: the whole screen), ESC [R;CH moves to a place, ESC [2K clears the line and
// ESC [K the rest of it.
constexpr const char* kSave = "\0337";
constexpr const char* kRestore = "\0338";
constexpr const char* kMakeRoomBelow = "\033D\033M";
constexpr const char* kWholeScreen = "\033[r";
constexpr const char* kClearLine = "\033[2K";
constexpr const char* kClearRest = "\033[K";

double seconds_of(pc::Units units) {
  return static_cast<double>(units) / static_cast<double>(pc::kUnitsPerSecond);
}

std::string at_line(int row) {
  return "\033[" + std::to_string(row) + ";1H";
}

// The bar's line cleared and the whole screen the text's again, the cursor left where it is.
std::string give_back(int rows) {
  return std::string(kSave) + at_line(rows) + kClearLine + kWholeScreen + kRestore;
}

void put_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a display only: nothing to report
    written += static_cast<std::size_t>(n);
  }
}

std::string bar_of(double share, int width) {
  std::string bar = "[";
  const int filled = share < 0 ? 0 : static_cast<int>(std::min(share, 1.0) * width + 0.5);
  for (int i = 0; i < width; ++i) bar += i < filled ? '#' : '.';
  return bar + ']';
}

// The tail's two forms: " 42%  0:25:13 emulated  3400x", and without " emulated".
enum class TailForm { full, short_form };

std::string tail_of(double share, pc::Units emulated, double speed, TailForm form) {
  const auto total = static_cast<long long>(emulated / pc::kUnitsPerSecond);
  const int percent = share < 0 ? -1 : static_cast<int>(std::min(share, 1.0) * 100);
  char share_text[16] = "   ";
  if (percent >= 0) std::snprintf(share_text, sizeof share_text, "%3d%%", percent);
  char tail[96];
  std::snprintf(tail, sizeof tail, " %s  %lld:%02lld:%02lld%s  %.0fx", share_text, total / 3600,
                total / 60 % 60, total % 60, form == TailForm::short_form ? "" : " emulated",
                speed);
  return tail;
}

// Not a terminal, or one whose foreground process group is the program's.
bool owns_terminal(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group == -1 || group == ::getpgrp();
}

}  // namespace

TerminalSize terminal_size(int fd) {
  TerminalSize size;
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    size.columns = window.ws_col;
    size.rows = window.ws_row;
  }
  return size;
}

ProgressBar::ProgressBar(int fd, const lines::LineSource* line, Place place,
                         lines::HostClock& clock, SizeOf size_of, InForeground in_foreground)
    : m_fd(fd),
      m_line(line),
      m_below_text(place == Place::below_text),
      m_clock(clock),
      m_size_of(size_of ? std::move(size_of) : [fd] { return terminal_size(fd); }),
      m_in_foreground(in_foreground ? std::move(in_foreground)
                                    : [fd] { return owns_terminal(fd); }),
      m_start_ns(clock.monotonic_ns()) {}

std::string ProgressBar::text(double share, pc::Units emulated, double speed) {
  return bar_of(share, kBarWidth) + tail_of(share, emulated, speed, TailForm::full);
}

std::string ProgressBar::text(double share, pc::Units emulated, double speed, int columns) {
  for (const TailForm form : {TailForm::full, TailForm::short_form}) {
    const std::string tail = tail_of(share, emulated, speed, form);
    const int room = columns - static_cast<int>(tail.size()) - 2;
    if (room >= kShortestBar) return bar_of(share, std::min(room, kBarWidth)) + tail;
  }
  std::string tail = tail_of(share, emulated, speed, TailForm::short_form);
  tail.erase(0, tail.find_first_not_of(' '));
  if (columns <= 0) return "";
  if (static_cast<int>(tail.size()) > columns) tail.resize(static_cast<std::size_t>(columns));
  return tail;
}

void ProgressBar::progressed(pc::Units now) {
  if (m_finished) return;
  const std::uint64_t wall = m_clock.monotonic_ns();
  if (wall < m_hidden_until_ns) return;
  const std::uint64_t since_start = wall - m_start_ns;
  const double elapsed = static_cast<double>(since_start) / 1e9;
  double share = -1;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  if (m_line != nullptr && m_line->progress(done, total)) {
    share = static_cast<double>(done) / static_cast<double>(total);
  }
  if (!m_shown) {
    if (since_start < kShowAfterNs) return;
    // Shown when the whole replay looks to take more than about a second.
    const bool long_one = share > 0 ? elapsed / share > kWorthShowing : elapsed > kWorthShowing;
    if (!long_one) return;
  } else if (wall - m_last_draw_ns < kRedrawEveryNs) {
    return;
  }
  if (!m_in_foreground()) {
    hide();
    m_hidden_until_ns = wall + kRedrawEveryNs;
    return;
  }
  const double speed = elapsed > 0 ? seconds_of(now) / elapsed : 0;
  try {
    if (draw(share, now, speed)) m_last_draw_ns = wall;
  } catch (const std::bad_alloc&) {
    // A display only: without the memory for it, this showing is left out.
  }
}

bool ProgressBar::draw(double share, pc::Units now, double speed) {
  m_shown = true;
  const TerminalSize size = m_size_of();
  // The last column is left alone: a line written up to it would wrap on some terminals.
  const std::string bar = text(share, now, speed, size.columns - 1);
  if (!m_below_text) {
    m_drawn = true;
    put("\r" + bar + kClearRest);
    return true;
  }
  if (size.rows < kFewestRows) {
    give_back_bottom_line();
    return false;
  }
  // The cursor waiting to wrap: drawn after the next text instead.
  if (m_column > 0 && m_column % static_cast<std::uint64_t>(size.columns) == 0) return false;
  // A terminal that changed its size may have reset its scrolling region: set anew.
  if (size.rows != m_region_rows || size.columns != m_region_columns) {
    keep_bottom_line(size.rows);
    m_region_columns = size.columns;
  }
  m_drawn = true;
  put(std::string(kSave) + at_line(size.rows) + kClearLine + bar + kRestore);
  return true;
}

void ProgressBar::text_written(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    switch (bytes[i]) {
      case '\n':
      case '\r':
        m_column = 0;
        break;
      case '\b':
        if (m_column > 0) --m_column;
        break;
      case '\a':
        break;
      case '\t':
        m_column = (m_column / 8 + 1) * 8;
        break;
      default:
        ++m_column;
    }
  }
}

void ProgressBar::put(const std::string& bytes) {
  if (m_before_writing) m_before_writing();
  put_all(m_fd, bytes);
}

void ProgressBar::keep_bottom_line(int rows) {
  std::string bytes;
  // A screen that changed its size: the old bar's line goes, and the region is set anew.
  if (m_region_rows != 0) bytes += give_back(std::min(m_region_rows, rows));
  // The cursor is kept off the bottom line (scrolling the text up one when it is on it), and
  // the lines above become the text's.
  bytes +=
      std::string(kMakeRoomBelow) + kSave + "\033[1;" + std::to_string(rows - 1) + "r" + kRestore;
  put(bytes);
  m_region_rows = rows;
  keep_screen_restore(m_fd, give_back(rows));
}

void ProgressBar::give_back_bottom_line() {
  if (m_region_rows == 0) return;
  const int rows = std::min(m_region_rows, m_size_of().rows);
  put(give_back(std::max(rows, 1)));
  keep_screen_restore(m_fd, {});
  m_region_rows = 0;
  m_drawn = false;
}

void ProgressBar::hide() {
  // Below the text the bar's line is its own, and the region is given back; alone, the bar
  // shares its line with whatever the shell writes now, which is left as it is.
  if (m_below_text) give_back_bottom_line();
  m_drawn = false;
}

void ProgressBar::finish() {
  if (m_finished) return;
  m_finished = true;
  if (m_below_text) {
    give_back_bottom_line();
  } else if (m_drawn && m_in_foreground()) {
    put(std::string("\r") + kClearRest);
  }
  m_drawn = false;
}

}  // namespace app
