#include "app/signals.h"

#include <csignal>

#include "app/terminal.h"
#include "pc/pc.h"

namespace app {
namespace {

pc::Pc* volatile g_target = nullptr;
volatile std::sig_atomic_t g_stops = 0;

void on_stop_signal(int signal_number) {
  pc::Pc* target = g_target;
  if (target != nullptr && g_stops == 0) {
    g_stops = 1;
    target->request_break();
    return;
  }
  // Asked again, or outside reception: the terminal back, and out at once.
  restore_terminal_from_signal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

StopSignals::StopSignals() {
  g_target = nullptr;
  g_stops = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &m_old_int);
  sigaction(SIGTERM, &action, &m_old_term);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &m_old_int, nullptr);
  sigaction(SIGTERM, &m_old_term, nullptr);
  g_target = nullptr;
}

void StopSignals::target(pc::Pc* pc) {
  g_target = pc;
}

}  // namespace app
