/*
 * Turns the settings into a line source, a configured PC and a console, runs QxMain on them and
 * works out the exit status. launch() opens the line first, because what a parallel port reports
 * goes into the PcConfig the PC is built from. Clock, keys, recorder and line are connected before
 * run_program() installs the PC and the DOS services. While the program runs, stop signals reach
 * the PC through g_running; afterwards the terminal, the line and the recording are closed in that
 * order.
 */
#include "pc/launcher.h"

#include <langinfo.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/host_clock.h"
#include "pc/lines/gpio_source.h"
#include "pc/lines/handset_source.h"
#include "pc/lines/parport_source.h"
#include "pc/lines/shared_line.h"
#include "pc/lines/vcd_source.h"
#include "pc/lines/vcd_writer.h"
#include "pc/pc.h"
#include "pc/progress_bar.h"
#include "pc/settings.h"
#include "pc/terminal.h"
#include "reception/driver.h"

namespace pc {
namespace {

constexpr int kStatusBadSetting = 2;
constexpr std::uint8_t kEsc = 27;
constexpr Units kProgressEvery = seconds(1);  // of emulated time

// A signal handler gets no context argument, so it finds the PC here; set only while a StopSignals
// exists.
Pc* g_running = nullptr;
volatile std::sig_atomic_t g_stops = 0;

// The signal being handled is blocked until the handler returns, so the one raised at the end is
// delivered then, and the default action ends the process.
void on_stop_signal(int signal_number) {
  if (g_running != nullptr && g_stops == 0) {
    g_stops = 1;
    g_running->request_break();
    return;
  }
  // Asked again (or before reception): the terminal back, and out at once. Closing the
  // devices as the process ends releases a claimed parallel port.
  restore_terminal_from_signal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Ctrl-C and SIGTERM end reception through the program's own shutdown; a second one ends
// the process at once.
class StopSignals {
 public:
  // g_running is set before the handlers go in, so a signal arriving at once already finds the PC.
  // Resetting g_stops gives each run its own first, gentle stop.
  explicit StopSignals(Pc& pc) {
    g_running = &pc;
    g_stops = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_old_int);
    sigaction(SIGTERM, &action, &m_old_term);
  }
  // The reverse order of the constructor: the old handlers are back before g_running becomes null.
  ~StopSignals() {
    sigaction(SIGINT, &m_old_int, nullptr);
    sigaction(SIGTERM, &m_old_term, nullptr);
    g_running = nullptr;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction m_old_int {};
  struct sigaction m_old_term {};
};

// A C program starts in the "C" locale; without setlocale() the codeset would not be the one the
// user's environment names.
bool utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

void report(const std::string& line) {
  std::fprintf(stderr, "qx_read: %s\n", line.c_str());
}

// The terminal (or standard input) as the live PC's keyboard.
class TerminalKeys final : public KeyInput {
 public:
  explicit TerminalKeys(TerminalKeyboard& terminal) : m_terminal(terminal) {}
  int read_byte() override { return m_terminal.read_byte(); }

 private:
  TerminalKeyboard& m_terminal;
};

// QX_RECORD: pin 13 as the program saw it, in ns from the start.
class LineRecorder final : public LineWatcher {
 public:
  bool open(const std::string& path, std::uint8_t initial_level) {
    // One tick is a nanosecond, which is why changed() and close() convert with ns_from_units().
    return m_writer.open(path, TimeBase{1, 1'000'000'000}, initial_level);
  }
  void changed(Units at, std::uint8_t level) override {
    // After the first failed write later changes are skipped, and close() returns false even if
    // closing itself succeeds.
    if (m_ok) m_ok = m_writer.change(ns_from_units(at), level);
  }
  bool close(Units end) {
    const bool closed = m_writer.close(ns_from_units(end));
    return m_ok && closed;
  }
  const std::string& error() const { return m_writer.error(); }

 private:
  VcdWriter m_writer;
  bool m_ok = true;
};

// Real-time priority and memory locked in, where this user may have them; silently not.
void ask_for_real_time() {
  sched_param priority{};
  priority.sched_priority = 1;
  sched_setscheduler(0, SCHED_FIFO, &priority);
  mlockall(MCL_CURRENT | MCL_FUTURE);
}

// On standard error: each frame measured across a gap, and how many there were.
void report_gaps(const Pc& pc) {
  for (const GapFrame& frame : pc.gap_frames()) {
    char line[160];
    // Units times 1000 over units per second gives milliseconds: a gap of half a second prints as
    // 500.000.
    std::snprintf(line, sizeof line, "frame %d (at %.6f s) was measured across a gap of %.3f ms",
                  frame.frame, static_cast<double>(frame.start) / kUnitsPerSecond,
                  static_cast<double>(frame.gap) * 1000 / kUnitsPerSecond);
    report(line);
  }
  for (const HiddenChanges& hidden : pc.hidden_changes()) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "a gap of %.3f ms before %.6f s hid %d changes of the line (a frame may be lost)",
                  static_cast<double>(hidden.gap) * 1000 / kUnitsPerSecond,
                  static_cast<double>(hidden.at) / kUnitsPerSecond, hidden.changes);
    report(line);
  }
  if (!pc.gap_frames().empty()) {
    report(std::to_string(pc.gap_frames().size()) + " of " + std::to_string(pc.frames()) +
           " frames were measured across a gap longer than one tick: their text may be wrong");
  }
}

// The key's time does not matter: an ESC scripted for any moment counts.
bool has_esc(const std::vector<ScriptedKey>& keys) {
  for (const ScriptedKey& key : keys) {
    if (key.key == kEsc) return true;
  }
  return false;
}

}  // namespace

int run_program(Pc& pc, ConsoleSink& console, int argc, char** argv) {
  // Lives on this frame, which is enough because the overload uninstalls it before returning.
  Dos dos(console);
  return run_program(pc, dos, argc, argv);
}

int run_program(Pc& pc, Dos& dos, int argc, char** argv) {
  install_dos(&dos);
  install_pc(&pc);
  int status = 0;
  {
    // The inner block puts the old signal handlers back before the PC is uninstalled.
    StopSignals signals(pc);
    status = QxMain(argc, argv);
  }
  install_pc(nullptr);
  install_dos(nullptr);
  return status;
}

int launch(int argc, char** argv) {
  Settings settings;
  std::string error;
  if (!read_settings(settings, utf8_locale(), error)) {
    report(error);
    return kStatusBadSetting;
  }
  FdConsole console(STDOUT_FILENO, settings.console);

  std::unique_ptr<LineSource> line;
  PcConfig config;
  switch (settings.line.kind) {
    case LineKind::vcd:
      line = open_vcd(settings.line.argument, error);
      break;
    case LineKind::handset:
      line = make_handset(settings.line.argument, error);
      break;
    case LineKind::host_parport:
    case LineKind::parport: {
      const std::string device =
          settings.line.kind == LineKind::parport ? settings.line.argument : kDefaultParport;
      // On failure the switch only leaves its reason in `error`, which is tested once for all
      // kinds of line below.
      ParportInfo info;
      switch (open_parport(device, linux_parport_kernel(), line, info, error)) {
        case OpenResult::ok:
          config.printer_ports = static_cast<std::uint8_t>(info.ports);
          config.lpt1_base = info.lpt1_base;
          break;
        case OpenResult::no_port:
          // The program says so itself.
          config.printer_ports = 0;
          // Clearing the error lets the check after the switch pass, so the program still runs, on
          // a PC without printer ports.
          error.clear();
          break;
        case OpenResult::error:
          break;
      }
      break;
    }
    case LineKind::gpio:
      line = open_gpio(settings.line.argument, settings.line.gpio_line, error);
      break;
    case LineKind::shared:
      line = open_shared_line(settings.line.argument, error);
      break;
  }
  if (!error.empty()) {
    report(error);
    return kStatusBadSetting;
  }
  // No line at all counts as a replay, so the PC then stays off the host clock and the terminal is
  // not started.
  const bool live = line != nullptr && line->live();

  LineRecorder recorder;
  const bool recording = !settings.record_path.empty();
  // Without a line the recording starts at 1, the idle level.
  if (recording && !recorder.open(settings.record_path, line ? line->initial_level() : 1)) {
    report(recorder.error());
    return kStatusBadSetting;
  }

  TerminalKeyboard terminal(STDIN_FILENO);
  TerminalKeys keys(terminal);
  config.skip_repeats = settings.skip_repeats;
  Pc pc(config);
  if (live) {
    if (!terminal.start()) {
      report(terminal.error());
      return kStatusBadSetting;
    }
    if (settings.real_time) ask_for_real_time();
    pc.run_on_host_clock(&linux_host_clock());
    pc.connect_keys(&keys);
  }
  if (recording) pc.watch_line(&recorder);
  pc.connect_line(line.get());
  if (settings.keys) {
    for (const ScriptedKey& key : *settings.keys) pc.press_key(key.at, key.key);
  }
  // A replay with no scripted ESC gets one a second after its line ends, so a line ending at 12 s
  // has ESC waiting from 13 s. Live capture gets none, since its keys are typed.
  if (!live && (!settings.keys || !has_esc(*settings.keys))) {
    pc.press_key_after_line_end(seconds(1), kEsc);
  }

  // A replay that takes a while shows its progress on a terminal's standard error.
  std::unique_ptr<ProgressBar> bar;
  // Declared after `bar`, which it refers to, so it is destroyed first.
  std::unique_ptr<ProgressConsole> bar_console;
  // The bar is drawn on standard error. Only when standard output is a terminal too does the
  // program's output go through ProgressConsole, which knows of the bar.
  if (!live && line != nullptr && ::isatty(STDERR_FILENO) == 1) {
    bar = std::make_unique<ProgressBar>(STDERR_FILENO, line.get(), ::isatty(STDOUT_FILENO) == 1);
    if (::isatty(STDOUT_FILENO) == 1)
      bar_console = std::make_unique<ProgressConsole>(console, *bar);
    pc.watch_progress(bar.get(), kProgressEvery);
  }
  ConsoleSink& screen = bar_console ? static_cast<ConsoleSink&>(*bar_console) : console;
  int status = run_program(pc, screen, argc, argv);
  // The PC outlives the bar, so it must let go of the pointer first.
  pc.watch_progress(nullptr, kProgressEvery);
  if (bar) bar->finish();
  terminal.restore();
  line.reset();  // a parallel port is released here
  // Closed at the PC's present time, so the recording runs to the end of the run and not just to
  // the last change. A failure here replaces the program's status.
  if (recording && !recorder.close(pc.now())) {
    report(recorder.error());
    status = kStatusBadSetting;
  }
  if (live) report_gaps(pc);
  // Tested last, so a failed line decides the status whatever the program returned, with the
  // recording already closed and the gaps reported.
  if (pc.line_failed()) {
    report(pc.line_error());
    return kStatusBadSetting;
  }
  return status;
}

}  // namespace pc
