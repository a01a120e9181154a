#include "app/signals.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "app/terminal.h"
#include "lines/stop_request.h"
#include "pc/dos_services.h"
#include "pc/pc.h"

namespace app {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
static_assert(std::size(kHandledSignals) == StopSignals::kHandled);
// The program's output lines: this many bytes, each but the last followed by CR LF.
constexpr std::size_t kLineBytes = 80;

pc::Pc* volatile g_target = nullptr;
const pc::DosHoldings* volatile g_holdings = nullptr;
std::atomic<std::int64_t> g_first_stop_ns{0};  // 0: no stop asked for yet
std::int64_t g_same_request_ns = kSameRequestNs;
volatile sig_atomic_t g_escape = 0;  // the next SIGINT is ESC's
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Never 0, which stands for none.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
}

// All of `count` bytes at `offset`; false when the file refuses them.
bool write_at(int fd, const char* data, std::size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t done = ::pwrite(fd, data, count, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    count -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}

// The text in the program's buffer, written over its file from the start in the program's
// lines. The buffer is zero-filled and no byte of text is 0, so the text is what comes before
// the first 0. Written at fixed offsets, the bytes are the same whether or not the program's
// shutdown had begun to write them.
void write_text_now() {
  const pc::DosHoldings* holdings = g_holdings;
  if (holdings == nullptr) return;
  const std::uint8_t* block = holdings->block.load();
  const std::size_t bytes = holdings->block_bytes.load();
  const int fd = holdings->file_fd.load();
  if (block == nullptr || fd < 0) return;
  std::size_t count = 0;
  while (count < bytes && block[count] != 0) ++count;
  const char* text = reinterpret_cast<const char*>(block);
  off_t offset = 0;
  while (count > kLineBytes) {
    if (!write_at(fd, text, kLineBytes, offset) || !write_at(fd, "\r\n", 2, offset + kLineBytes)) {
      return;
    }
    text += kLineBytes;
    count -= kLineBytes;
    offset += kLineBytes + 2;
  }
  if (!write_at(fd, text, count, offset)) return;
  ::ftruncate(fd, offset + static_cast<off_t>(count));
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const std::int64_t now = monotonic_ns();
  std::int64_t first = g_first_stop_ns.load();
  // A repeat soon after the first is the same request, also once reception has ended.
  bool same_request = first != 0 && now - first < g_same_request_ns;
  pc::Pc* target = g_target;
  if (!same_request && first == 0 && target != nullptr &&
      g_first_stop_ns.compare_exchange_strong(first, now)) {
    lines::request_stop();
    if (signal_number == SIGINT && g_escape != 0) {
      target->request_escape();
    } else {
      target->request_break();
    }
    same_request = true;
  }
  if (same_request) {
    errno = saved_errno;
    return;
  }
  // Asked again later on, or outside reception: the text kept, the terminal back, and out.
  write_text_now();
  restore_terminal_from_signal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void stop_by_escape() {
  g_escape = 1;
  ::kill(::getpid(), SIGINT);
}

StopSignals::StopSignals(std::int64_t same_request_ns) {
  g_escape = 0;
  g_target = nullptr;
  g_holdings = nullptr;
  g_first_stop_ns = 0;
  g_same_request_ns = same_request_ns;
  lines::clear_stop_request();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read that blocks is interrupted, so that a stalled recording gives up.
  for (const int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < kHandled; ++i) {
    const int signal_number = kHandledSignals[i];
    sigaction(signal_number, nullptr, &m_old[i]);
    // Under nohup(1), which ignores SIGHUP, the terminal closing ends nothing.
    if (signal_number == SIGHUP && m_old[i].sa_handler == SIG_IGN) continue;
    const bool ignored = signal_number == SIGPIPE || signal_number == SIGXFSZ;
    sigaction(signal_number, ignored ? &ignore : &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  g_target = nullptr;
  g_holdings = nullptr;
  // Once a stop was asked for, the handlers stay while the process ends, so that a repeat
  // then is still the same request.
  if (g_first_stop_ns.load() != 0) return;
  for (int i = 0; i < kHandled; ++i) sigaction(kHandledSignals[i], &m_old[i], nullptr);
}

void StopSignals::target(pc::Pc* pc) {
  g_target = pc;
}

void StopSignals::keep_text(const pc::DosHoldings* holdings) {
  g_holdings = holdings;
}

}  // namespace app
