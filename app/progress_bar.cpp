#include "app/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace app {
namespace {

constexpr std::uint64_t kShowAfterNs = 500'000'000;
constexpr std::uint64_t kRedrawEveryNs = 100'000'000;
constexpr double kWorthShowing = 1.0;  // seconds of wall time in all
constexpr int kBarWidth = 30;

// ESC 7 / ESC 8 save and restore the cursor; ESC D moves down a line (scrolling at the
// bottom) and ESC M up a line, both keeping the column; ESC [K clears to the end of the line.
constexpr const char* kSave = "\0337";
constexpr const char* kRestore = "\0338";
constexpr const char* kDown = "\033D";
constexpr const char* kUp = "\033M";
constexpr const char* kClearLine = "\r\033[K";

double seconds_of(pc::Units units) {
  return static_cast<double>(units) / static_cast<double>(pc::kUnitsPerSecond);
}

}  // namespace

ProgressBar::ProgressBar(int fd, const lines::LineSource* line, bool below_text,
                         lines::HostClock& clock)
    : m_fd(fd),
      m_line(line),
      m_below_text(below_text),
      m_clock(clock),
      m_start_ns(clock.monotonic_ns()) {}

std::string ProgressBar::text(double share, pc::Units emulated, double speed) {
  std::string bar = "[";
  const int filled = share < 0 ? 0 : static_cast<int>(share * kBarWidth + 0.5);
  for (int i = 0; i < kBarWidth; ++i) bar += i < filled ? '#' : '.';
  bar += ']';
  char tail[96];
  const auto total = static_cast<long long>(emulated / pc::kUnitsPerSecond);
  const int percent = share < 0 ? -1 : static_cast<int>(std::min(share, 1.0) * 100);
  char share_text[16] = "   ";
  if (percent >= 0) std::snprintf(share_text, sizeof share_text, "%3d%%", percent);
  std::snprintf(tail, sizeof tail, " %s  %lld:%02lld:%02lld emulated  %.0fx", share_text,
                total / 3600, total / 60 % 60, total % 60, speed);
  return bar + tail;
}

void ProgressBar::progressed(pc::Units now) {
  if (m_finished) return;
  const std::uint64_t wall = m_clock.monotonic_ns();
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
  const double speed = elapsed > 0 ? seconds_of(now) / elapsed : 0;
  draw(text(share, now, speed));
  m_last_draw_ns = wall;
}

void ProgressBar::draw(const std::string& bar) {
  m_shown = true;
  m_drawn = true;
  if (!m_below_text) {
    put(kClearLine + bar);
    return;
  }
  // Make sure a line below the text exists, then draw there and come back.
  put(std::string(kDown) + kUp + kSave + kDown + kClearLine + bar + kRestore);
}

void ProgressBar::erase() {
  m_drawn = false;
  if (!m_below_text) {
    put(kClearLine);
    return;
  }
  put(std::string(kSave) + kDown + kClearLine + kRestore);
}

void ProgressBar::before_output() {
  if (m_drawn) erase();
}

void ProgressBar::finish() {
  if (m_drawn) erase();
  m_finished = true;
}

void ProgressBar::put(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(m_fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a display only: nothing to report
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace app
