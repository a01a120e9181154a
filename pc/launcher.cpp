#include "pc/launcher.h"

#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/lines/handset_source.h"
#include "pc/lines/vcd_source.h"
#include "pc/pc.h"
#include "pc/settings.h"
#include "reception/driver.h"

namespace pc {
namespace {

constexpr int kStatusBadSetting = 2;
constexpr std::uint8_t kEsc = 27;

Pc* g_running = nullptr;

void on_stop_signal(int) {
  if (g_running != nullptr) g_running->request_break();
}

// Ctrl-C and SIGTERM end reception through the program's own shutdown.
class StopSignals {
 public:
  explicit StopSignals(Pc& pc) {
    g_running = &pc;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_old_int);
    sigaction(SIGTERM, &action, &m_old_term);
  }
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

bool utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

void report(const std::string& line) { std::fprintf(stderr, "qx_read: %s\n", line.c_str()); }

bool has_esc(const std::vector<ScriptedKey>& keys) {
  for (const ScriptedKey& key : keys) {
    if (key.key == kEsc) return true;
  }
  return false;
}

}  // namespace

int run_program(Pc& pc, ConsoleSink& console, int argc, char** argv) {
  Dos dos(console);
  install_dos(&dos);
  install_pc(&pc);
  int status = 0;
  {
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
    case LineKind::parport:
    case LineKind::gpio:
    case LineKind::shared:
      // Live capture is not wired in yet: this machine shows no printer port.
      config.printer_ports = 0;
      break;
  }
  if (!error.empty()) {
    report(error);
    return kStatusBadSetting;
  }

  Pc pc(config);
  pc.connect_line(line.get());
  if (settings.keys) {
    for (const ScriptedKey& key : *settings.keys) pc.press_key(key.at, key.key);
  }
  if (!settings.keys || !has_esc(*settings.keys)) pc.press_key_after_line_end(seconds(1), kEsc);

  const int status = run_program(pc, console, argc, argv);
  if (pc.line_failed()) {
    report(pc.line_error());
    return kStatusBadSetting;
  }
  return status;
}

}  // namespace pc
