#include "app/signals.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>
#include <system_error>

#include "app/screen.h"
#include "app/terminal.h"
#include "lines/stop_request.h"
#include "pc/dos_services.h"
#include "pc/pc.h"

namespace app {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStatusNoMemory = 4;  // the program's own memory failure
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
static_assert(std::size(kHandledSignals) == StopSignals::kHandled);
pc::Pc* volatile g_target = nullptr;
volatile sig_atomic_t g_receiving = 0;  // a stop ends reception (reception_begins())
const pc::DosHoldings* volatile g_holdings = nullptr;
std::atomic<std::int64_t> g_first_stop_ns{0};  // 0: no stop asked for yet
std::int64_t g_same_request_ns = kSameRequestNs;
volatile sig_atomic_t g_escape = 0;             // the next SIGINT is ESC's
volatile sig_atomic_t g_stopped_by_escape = 0;  // reception was ended by it
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Never 0, which stands for none.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 1;
}

std::terminate_handler g_terminate_before = nullptr;

// An exception that nothing could catch: thrown where none may be (a destructor, a callback
// from a library's C) or in a thread of the program's own. An allocation that failed there
// ends the program as its own memory failure does: the text it holds written to its file,
// the terminal put back, one line, status 4. Anything else is the fault it was, reported as
// before, with the terminal put back first.
[[noreturn]] void on_terminate() {
  bool memory = false;
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (const std::system_error& error) {
      // (A thread that could not be given its stack.)
      memory = error.code() == std::errc::resource_unavailable_try_again;
    } catch (...) {
    }
  }
  write_held_screen();
  if (!memory) {
    restore_terminal_from_signal();
    if (g_terminate_before != nullptr) g_terminate_before();
    std::abort();
  }
  const pc::DosHoldings* holdings = g_holdings;
  const bool kept = holdings != nullptr && pc::write_held_text(*holdings);
  restore_terminal_from_signal();
  constexpr char kKept[] = "qx_read: not enough memory; the text received is in its file\n";
  constexpr char kLost[] = "qx_read: not enough memory\n";
  [[maybe_unused]] const ssize_t written = kept ? ::write(STDERR_FILENO, kKept, sizeof kKept - 1)
                                                : ::write(STDERR_FILENO, kLost, sizeof kLost - 1);
  ::_exit(kStatusNoMemory);
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const std::int64_t now = monotonic_ns();
  std::int64_t first = g_first_stop_ns.load();
  // A repeat soon after the first is the same request, also once reception has ended.
  bool same_request = first != 0 && now - first < g_same_request_ns;
  if (!same_request && first == 0 && (g_target != nullptr || g_receiving != 0) &&
      g_first_stop_ns.compare_exchange_strong(first, now)) {
    lines::request_stop();
    if (signal_number == SIGINT && g_escape != 0) g_stopped_by_escape = 1;
    // (No target yet: target() passes the break on.)
    if (pc::Pc* target = g_target) target->request_break();
    same_request = true;
  }
  if (same_request) {
    errno = saved_errno;
    return;
  }
  // Asked again later on, or outside reception: the screen's text and the file's kept, the
  // terminal back, and out.
  write_held_screen();
  if (const pc::DosHoldings* holdings = g_holdings) pc::write_held_text(*holdings);
  restore_terminal_from_signal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void stop_by_escape() {
  g_escape = 1;
  ::kill(::getpid(), SIGINT);
}

bool stopped_by_escape() {
  return g_stopped_by_escape != 0;
}

StopSignals::StopSignals(std::int64_t same_request_ns) {
  g_terminate_before = std::set_terminate(on_terminate);
  g_escape = 0;
  g_stopped_by_escape = 0;
  g_target = nullptr;
  g_receiving = 0;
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
  g_receiving = 0;
  g_holdings = nullptr;
  std::set_terminate(g_terminate_before);
  // Once a stop was asked for, the handlers stay while the process ends, so that a repeat
  // then is still the same request.
  if (g_first_stop_ns.load() != 0) return;
  for (int i = 0; i < kHandled; ++i) sigaction(kHandledSignals[i], &m_old[i], nullptr);
}

void StopSignals::reception_begins() {
  g_receiving = 1;
}

void StopSignals::target(pc::Pc* pc) {
  g_target = pc;
  if (pc == nullptr) {
    g_receiving = 0;
    return;
  }
  // A stop asked for before the PC was the target.
  if (g_first_stop_ns.load() != 0) pc->request_break();
}

void StopSignals::keep_text(const pc::DosHoldings* holdings) {
  g_holdings = holdings;
}

}  // namespace app
