#include "app/launcher.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/event_stream.h"
#include "app/failed_line_report.h"
#include "app/fifo_reader.h"
#include "app/gap_monitor.h"
#include "app/line_recorder.h"
#include "app/mqtt_publisher.h"
#include "app/outputs.h"
#include "app/program_table.h"
#include "app/progress_bar.h"
#include "app/run.h"
#include "app/same_file.h"
#include "app/screen.h"
#include "app/service_notifier.h"
#include "app/settings.h"
#include "app/signals.h"
#include "app/standard_error.h"
#include "app/terminal.h"
#include "app/text_file.h"
#include "app/version.h"
#include "lines/handset/handset_source.h"
#include "lines/host_clock.h"
#include "lines/live/gpio_source.h"
#include "lines/live/parport_source.h"
#include "lines/rig/shared_line.h"
#include "lines/sigrok/sigrok_family.h"
#include "lines/vcd/vcd_source.h"
#include "lines/waiting.h"
#include "pc/dos_services.h"

namespace app {
namespace {

constexpr int kStatusBadSetting = 2;

constexpr char kHelp[] =
    "usage: qx_read FILE\n"
    "Receives the serial code a telephone handset sends on its TXD line, wired to\n"
    "pin 13 of the parallel port; shows each key as it arrives and, on ESC, writes\n"
    "the text (code page 866) to FILE in lines of 80 characters. Without FILE, or\n"
    "with more than one argument: the usage screen.\n"
    "\n"
    "Environment:\n"
    "  QX_LINE      the line: vcd:FILE[#SIGNAL], sr:FILE[#CHANNEL], handset:KEYS,\n"
    "               parport:DEVICE, gpio:CHIP:LINE, shm:PATH or a logic analyzer,\n"
    "               sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL] (unset: /dev/parport0)\n"
    "  QX_KEYS      keys at emulated times, TIME:KEY,... (unset: ESC after the line)\n"
    "  QX_RECORD    PATH.vcd or PATH.sr: record what pin 13 did\n"
    "  QX_EVENTS    PATH: each frame as a JSON object a line, as it is decoded\n"
    "  QX_MQTT      mqtt://[USER@]HOST[:PORT]/TOPIC or mqtts://...: the keys and\n"
    "               events on an MQTT broker, with Home Assistant's discovery\n"
    "  QX_MQTT_PASSWORD_FILE  FILE: the broker's password, its first line\n"
    "  QX_MQTT_CA   FILE: the certificates mqtts:// trusts (unset: the system's)\n"
    "  QX_MQTT_DISCOVERY  PREFIX or off: Home Assistant's prefix (homeassistant)\n"
    "  QX_CONSOLE   utf8 or cp866: how the screen's characters are written\n"
    "  QX_SKIP      on or off: a replay jumps over polling passes that repeat (on)\n"
    "  QX_REALTIME  on or off: a parallel port's capture at real-time priority\n"
    "               (unset: only where the kernel's real-time throttle is off)\n"
    "  QX_TABLE     PATH: a key table file (man qx-table) to decode with, and for\n"
    "               handset: to send, in place of the built-in table\n"
    "\n"
    "Exit status:\n"
    "  0  a normal end, or the usage screen\n"
    "  1  the PC has no printer port\n"
    "  2  a bad QX_ value or file name, an unreadable recording, a port or line\n"
    "     that fails\n"
    "  3  the output file cannot be created, written or closed\n"
    "  4  not enough memory (the text received so far is written)\n"
    "\n"
    "qx_read --help shows this, qx_read --version the version. More: man qx_read\n";

bool utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// What the line has to say that is no error (which of a recording's signals it is).
void report_notices(lines::LineSource* line, Outputs& outputs) {
  if (line == nullptr) return;
  for (const std::string& notice : line->take_notices()) outputs.notice(notice);
}

// The terminal (or standard input) as the live PC's keyboard.
class TerminalKeys final : public pc::KeyInput {
 public:
  explicit TerminalKeys(TerminalKeyboard& terminal) : m_terminal(terminal) {}
  int read_byte() override { return m_terminal.look(); }

 private:
  TerminalKeyboard& m_terminal;
};

// The kernel stops a spinning real-time task for a while every second (its real-time
// throttle, /proc/sys/kernel/sched_rt_runtime_us) unless the throttle is off (-1). A
// host-clocked line measured across such a stop is wrong, and normal scheduling's gaps are
// far shorter; so real-time priority helps only where the throttle is off.
bool real_time_throttled() {
  std::FILE* file = std::fopen("/proc/sys/kernel/sched_rt_runtime_us", "r");
  if (file == nullptr) return true;
  long runtime = 0;
  const bool read = std::fscanf(file, "%ld", &runtime) == 1;
  std::fclose(file);
  return !read || runtime != -1;
}

// Real-time priority and memory locked in, where this user may have them; silently not.
void ask_for_real_time() {
  sched_param priority{};
  priority.sched_priority = 1;
  sched_setscheduler(0, SCHED_FIFO, &priority);
  mlockall(MCL_CURRENT | MCL_FUTURE);
}

// What to do when the host's own port is missing (`why`), for the line after the program's
// message.
std::string no_port_hint(const std::string& why) {
  return why +
         "; to try qx_read without one: QX_LINE=handset:0123456789; for a port: modprobe ppdev, "
         "and be in group lp; for a logic analyzer: QX_LINE=sigrok:DRIVER#CHANNEL";
}

// The line QX_LINE names, opened; the PC's printer ports follow a parallel port's. Null with
// `error` set when it cannot be opened (or with `config` showing no printer port, and
// `hint` what to do, when it was the host's own port). The built-in handset sends the keys
// of `table` (null: its own).
std::unique_ptr<lines::LineSource> open_line(const LineSetting& setting,
                                             const lines::KeyTable* table, lines::HostClock& clock,
                                             pc::PcConfig& config, std::string& hint,
                                             std::string& error) {
  std::unique_ptr<lines::LineSource> line;
  switch (setting.kind) {
    case LineKind::vcd:
      return lines::open_vcd(setting.argument, error);
    case LineKind::sigrok_session:
      return lines::load_session(setting.argument, error);
    case LineKind::sigrok_capture:
      return lines::load_capture(setting.argument, error);
    case LineKind::handset:
      return lines::make_handset(setting.argument, error, table);
    case LineKind::host_parport:
    case LineKind::parport: {
      const std::string device =
          setting.kind == LineKind::parport ? setting.argument : lines::kDefaultParport;
      lines::ParportInfo info;
      switch (
          lines::open_parport(device, lines::linux_parport_kernel(), clock, line, info, error)) {
        case lines::OpenResult::ok:
          config.printer_ports = static_cast<std::uint8_t>(info.ports);
          config.lpt1_base = info.lpt1_base;
          break;
        case lines::OpenResult::no_port:
          // The program says so itself; a port named in QX_LINE is named here too, with why.
          config.printer_ports = 0;
          if (setting.kind == LineKind::parport) {
            report(error + "; the PC has no printer port");
          } else {
            hint = no_port_hint(error);
          }
          error.clear();
          break;
        case lines::OpenResult::error:
          break;
      }
      return line;
    }
    case LineKind::gpio:
      return lines::open_gpio(setting.argument, setting.gpio_line, lines::linux_gpio_kernel(),
                              clock, error);
    case LineKind::shared:
      return lines::open_shared_line(setting.argument, clock, error);
  }
  return line;
}

// Whether QX_LINE names a live line (a device, an analyzer, the rig), not a recording.
bool live_kind(LineKind kind) {
  return kind != LineKind::vcd && kind != LineKind::sigrok_session && kind != LineKind::handset;
}

// `--help` or `--version`, alone on the command line, answered on standard output; any other
// command line is the program's. False when the command line is not one of the two.
bool answer_about(int argc, char** argv, int& status) {
  if (argc != 2) return false;
  const std::string_view argument = argv[1];
  if (argument == "--help") {
    std::fputs(kHelp, stdout);
  } else if (argument == "--version") {
    std::printf("qx_read %s\n", kVersion);
  } else {
    return false;
  }
  status = 0;
  if (std::fflush(stdout) != 0) {
    report(std::string("standard output: ") + std::strerror(errno));
    status = kStatusBadSetting;
  }
  return true;
}

// The output file's name as the program has it, in code page 866; false with `error` set when
// the name is not UTF-8 or has a character the code page lacks.
bool program_file_name(const std::string& name, std::string& program_name, std::string& error) {
  std::string missing;
  if (utf8_name_to_cp866(name, program_name, missing)) return true;
  const bool not_utf8 = missing.size() == 1 && static_cast<unsigned char>(missing[0]) >= 0x80;
  error = "the output file " + quoted_value(name, kProgramNameBytes) +
          (not_utf8 ? ": its name is not UTF-8 text"
                    : ": its name has " + quoted_value(missing) +
                          ", which the program's code page 866 has not");
  return false;
}

// Standard input, output and error that were closed when the program started are opened on
// /dev/null, before anything else opens a file: else the first file opened would take the
// number and receive the screen's echo, or the error lines.
void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The settings and the output file's names, read and checked before anything is opened:
// nothing is opened, and nothing truncated, when one file would be written over another.
// False with `error` set when one is bad.
bool read_setup(int argc, char** argv, Settings& settings, std::string& output_name,
                std::string& program_name, std::string& error) {
  // The program's command line names its output file when it has one word.
  output_name = argc == 2 ? argv[1] : "";
  if (!read_settings(settings, utf8_locale(), error)) return false;
  // The program's world is code page 866: it has its output file's name in it, and the DOS
  // services open the file by its host's (UTF-8) name.
  if (!output_name.empty() && !program_file_name(output_name, program_name, error)) return false;
  return files_apart(settings, output_name, error);
}

// The recording of the line opened; false with recorder.error() set when it cannot be.
bool open_recorder(const Settings& settings, const lines::LineSource* line,
                   LineRecorder& recorder) {
  // A session file keeps a sampled line's own rate, so that every change stays exact.
  const LineSampling sampling = settings.line.kind == LineKind::sigrok_session ||
                                        settings.line.kind == LineKind::sigrok_capture
                                    ? LineSampling::sampled
                                    : LineSampling::stamped;
  const std::uint64_t rate = record_rate(line ? line->time_base() : lines::TimeBase{}, sampling);
  // A VCD of a recording keeps every change's exact time, in the coarsest timescale that
  // holds them; a live line's has every change at the read that sees it.
  const lines::TimeBase timescale =
      line && line->live() ? kReadGrid
                           : record_timescale(line ? line->resolution() : lines::TimeBase{});
  return recorder.open(settings.record_path, line ? line->initial_level() : 1, rate, timescale);
}

// A recording's FIFO opened once it has a reader, and held open until the recorder has opened
// it too (at once, then): so the wait comes before the line is opened, as the events' does.
class HeldFifo {
 public:
  HeldFifo() = default;
  ~HeldFifo() { release(); }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  void hold(int fd) { m_fd = fd; }
  void release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// The outputs the launcher opens before the program's run, and the list of all of them.
struct LaunchedOutputs {
  Outputs list;
  StandardError standard_error;
  std::unique_ptr<ServiceNotifier> service;
  EventStream events;
  std::optional<MqttPublisher> mqtt;
  HeldFifo record_reader;
  LineRecorder recorder;
};

// The outputs of notices: standard error, and the service manager's notifications when it
// asks for them.
void add_notices(LaunchedOutputs& outputs) {
  outputs.list.add(outputs.standard_error);
  std::string notice;
  outputs.service = ServiceNotifier::when_asked(notice);
  if (outputs.service) outputs.list.add(*outputs.service);
  if (!notice.empty()) outputs.list.notice(notice);
}

// What a replay holds to show (its screen's text, its events, its messages for the broker):
// written before the replay waits for its recording.
EventStream* g_held_events = nullptr;
MqttPublisher* g_held_mqtt = nullptr;
void write_what_is_held() {
  write_held_screen();
  if (g_held_events != nullptr) g_held_events->write_held();
  if (g_held_mqtt != nullptr) g_held_mqtt->hand_over_held();
}

// The streams of the run's objects that the settings ask for: QX_EVENTS (a FIFO's reader
// waited for, and said so), QX_MQTT, and a QX_RECORD FIFO's reader (waited for and said so
// likewise). False with `error` set when one cannot be opened.
bool open_streams(const Settings& settings, LaunchedOutputs& outputs, std::string& error) {
  if (!settings.events_path.empty()) {
    Outputs& list = outputs.list;
    if (!outputs.events.open(settings.events_path, error,
                             [&list](const std::string& line) { list.notice(line); })) {
      return false;
    }
    list.add(outputs.events);
    g_held_events = &outputs.events;
  }
  if (settings.mqtt) {
    if (!outputs.mqtt.emplace(*settings.mqtt).open(error)) return false;
    outputs.list.add(*outputs.mqtt);
    g_held_mqtt = &*outputs.mqtt;
  }
  // A recording's FIFO: its reader waited for here (one that cannot be opened is said by the
  // recorder, which opens it after the line).
  if (!settings.record_path.empty() && names_fifo(settings.record_path)) {
    Outputs& list = outputs.list;
    outputs.record_reader.hold(open_fifo_for_writing(
        settings.record_path, "QX_RECORD=" + quoted_value(settings.record_path, 127),
        [&list](const std::string& line) { list.notice(line); }));
  }
  return true;
}

// What the run has opened before the program starts, and what it does with its line.
struct Opened {
  const Settings& settings;
  const std::string& output_name;
  const std::string& program_name;  // the output file's, as the program has it
  int argc;
  std::vector<char*>& program_argv;
  StopSignals& signals;
  FdConsole& console;
  lines::HostClock& clock;
  RunSetup& setup;
  std::unique_ptr<lines::LineSource>& line;
  Outputs& outputs;
  TerminalKeyboard& terminal;
  EscapeWatch& escape;              // a replay's keyboard, while it watches
  const std::string& no_port_hint;  // said after the program's own message
  bool live;                        // a line of a device or the rig, not a recording
  bool host_clocked;                // a live line without timestamps of its own
};

// A live line that ends with no terminal for a keyboard would leave reception waiting in
// silence: one notice says what it waits for (none when reception is being ended anyway, as
// a signal stops a logic analyzer's capture).
class EndedLineNotice final : public pc::LineWatcher {
 public:
  EndedLineNotice(const pc::Pc& machine, const TerminalKeyboard& keyboard, FdConsole& console)
      : m_machine(machine), m_keyboard(keyboard), m_console(console) {}
  void changed(pc::Units, std::uint8_t) override {}
  void ended(pc::Units) override {
    if (m_told || m_machine.break_pressed()) return;
    m_told = true;
    // The notice on a line of its own when the screen shares the terminal.
    if (::isatty(STDOUT_FILENO) == 1 && !m_console.at_line_start()) {
      m_console.write(reinterpret_cast<const std::uint8_t*>("\n"), 1);
    }
    report(m_keyboard.ended()
               ? "the line has ended, and standard input has no more keys: reception goes on "
                 "until a signal ends it (Ctrl-C, SIGTERM)"
               : "the line has ended: reception goes on until ESC comes on standard input, or "
                 "a signal ends it (Ctrl-C, SIGTERM)");
  }

 private:
  const pc::Pc& m_machine;
  const TerminalKeyboard& m_keyboard;
  FdConsole& m_console;
  bool m_told = false;
};

// The line's form and source as the run's start names them, from QX_LINE's setting.
void describe_line(const LineSetting& line, RunStart& start) {
  start.source = line.argument;
  switch (line.kind) {
    case LineKind::host_parport:
      start.form = "parport";
      start.source = lines::kDefaultParport;
      return;
    case LineKind::parport:
      start.form = "parport";
      return;
    case LineKind::gpio:
      start.form = "gpio";
      start.source += ":" + std::to_string(line.gpio_line);
      return;
    case LineKind::vcd:
      start.form = "vcd";
      return;
    case LineKind::sigrok_session:
      start.form = "sr";
      return;
    case LineKind::sigrok_capture:
      start.form = "sigrok";
      return;
    case LineKind::handset:
      start.form = "handset";
      return;
    case LineKind::shared:
      start.form = "shm";
      return;
  }
}

// What the run's start says: what the line is, and the PC's port.
RunStart run_start(const LineSetting& line, const pc::PcConfig& machine, bool live) {
  RunStart start;
  describe_line(line, start);
  start.live = live;
  start.port = machine.lpt1_base;
  start.printer_ports = machine.printer_ports;
  start.version = kVersion;
  start.key_table = machine.key_table;
  return start;
}

// The PC watched as the settings ask: a host-clocked line's gaps (at real-time priority where
// it helps).
void watch_gaps(const Opened& opened, pc::Pc& machine, std::optional<GapMonitor>& gaps) {
  const Settings& settings = opened.settings;
  if (opened.host_clocked) {
    if (settings.real_time == RealTime::on ||
        (settings.real_time == RealTime::automatic && !real_time_throttled())) {
      ask_for_real_time();
    }
    gaps.emplace(machine);
  }
}

// The outputs closed after the program has ended with `status`, each failure said; the run's
// end, with the status it ends with (the text file's failure before any other), told them.
int close_outputs(const Opened& opened, pc::Pc& machine, int status) {
  Outputs& outputs = opened.outputs;
  const bool line_failed = machine.line().failed();
  bool failed = line_failed;
  for (const OutputFailure& failure : outputs.close({machine.now(), status, opened.live})) {
    if (!failure.line.empty()) outputs.notice(failure.line);
    failed = true;
  }
  status = run_status(status, failed);
  outputs.run_ended(line_failed ? EndCause::line_failed : EndCause::program, status);
  return status;
}

// What the line did that the run's end says: the gaps of a host-clocked line, changes that
// came in late, a line that failed.
void report_line_end(pc::Pc& machine, const std::optional<GapMonitor>& gaps,
                     const FailedLineReport& failed_line, Outputs& outputs) {
  if (gaps) gaps->report(stderr);
  if (const std::uint64_t late = machine.line().late_changes(); late > 0) {
    outputs.notice(std::to_string(late) +
                   " changes of the line came in after the line had been read past their "
                   "time: each took effect at the first read after it came in");
  }
  if (machine.line().failed()) outputs.notice(failed_line.error());
}

// The program run on the PC with the line and the outputs opened, its keyboard and screen
// set up for it and put back after it; the status the run ends with.
int run_program(const Opened& opened) {
  const Settings& settings = opened.settings;
  RunSetup& setup = opened.setup;
  std::unique_ptr<lines::LineSource>& line = opened.line;
  Outputs& outputs = opened.outputs;
  const bool live = opened.live;
  TerminalKeyboard& terminal = opened.terminal;
  TerminalKeys keys(terminal);
  setup.machine.skip_repeats = settings.skip_repeats;
  setup.line = line.get();
  if (settings.keys) setup.keys = *settings.keys;
  if (live) setup.typed_keys = &keys;
  // A timestamped line runs the PC in emulated time, as a replay (once it has ended, as the
  // host clock runs); only a line without timestamps of its own puts it on the host clock.
  if (live) setup.host_clock = &opened.clock;
  // A signal from here on ends reception, also while the line, connected, waits for its first
  // change (a session's threads inflating a long quiet stretch, a recording from a FIFO).
  opened.signals.reception_begins();
  Run run(setup);
  pc::Pc& machine = run.pc();
  std::optional<GapMonitor> gaps;
  watch_gaps(opened, machine, gaps);
  EndedLineNotice ended_notice(machine, terminal, opened.console);
  if (live && !terminal.is_terminal()) machine.watch_line(&ended_notice);

  // The run's outputs, in the order they are told. A replay that takes a while shows its
  // progress on a terminal's standard error (the bar goes before the screen's text ends its
  // line).
  std::unique_ptr<ProgressBar> bar;
  if (!live && line != nullptr && ::isatty(STDERR_FILENO) == 1) {
    const ProgressBar::Place place =
        ::isatty(STDOUT_FILENO) == 1 ? ProgressBar::Place::below_text : ProgressBar::Place::alone;
    bar = std::make_unique<ProgressBar>(STDERR_FILENO, line.get(), place, opened.clock);
    if (place == ProgressBar::Place::below_text) {
      bar->before_writing([&console = opened.console] { console.flush(); });
    }
    outputs.add(*bar);
  }
  // A replay's text comes faster than anyone reads it: it is written in blocks, and shown
  // before the replay waits for its recording.
  if (!live) {
    opened.console.write_in_blocks();
    lines::call_before_waiting(write_what_is_held);
  }
  outputs.add(opened.console);
  FailedLineReport failed_line(outputs, machine);
  pc::DosServices dos_services(failed_line);
  dos_services.name_files_by(cp866_name_to_utf8);
  TextFile text_file(dos_services, opened.output_name, opened.program_name.size());
  outputs.add(text_file);
  outputs.run_started(run_start(settings.line, opened.setup.machine, live));
  outputs.watch(machine);

  failed_line.watch_text(&dos_services.holdings());
  opened.signals.keep_text(&dos_services.holdings());
  opened.signals.target(&machine);
  int status = run.program(dos_services, opened.argc, opened.program_argv.data());
  lines::call_before_waiting(nullptr);
  g_held_events = nullptr;
  g_held_mqtt = nullptr;
  opened.escape.stop();
  machine.unwatch_line(&ended_notice);
  if (run.ran_out_of_memory()) {
    outputs.notice(std::string("not enough memory: an allocation failed under the program") +
                   (run.text_written() ? "; the text received is in its file" : ""));
  }
  opened.signals.target(nullptr);
  opened.signals.keep_text(nullptr);
  outputs.unwatch(machine);
  terminal.restore();
  outputs.reception_over();
  if (!opened.no_port_hint.empty()) outputs.notice(opened.no_port_hint);
  report_notices(line.get(), outputs);
  line.reset();  // a parallel port is released here
  status = close_outputs(opened, machine, status);
  report_line_end(machine, gaps, failed_line, outputs);
  return status;
}

}  // namespace

int launch(int argc, char** argv) {
  int status = 0;
  if (answer_about(argc, argv, status)) return status;
  // (Before the program opens any descriptor of its own.)
  note_inherited_descriptors();
  open_closed_standard_descriptors();
  lines::load_sigrok_family_if_asked(std::getenv("QX_LINE"), std::getenv("QX_RECORD"));
  for (const std::string& warning : unknown_variables(environ)) report(warning);
  Settings settings;
  std::string output_name;
  std::string program_name;
  std::string error;
  if (!read_setup(argc, argv, settings, output_name, program_name, error)) {
    report(error);
    return kStatusBadSetting;
  }
  std::vector<char*> program_argv(argv, argv + argc);
  program_argv.push_back(nullptr);
  if (argc == 2) program_argv[1] = program_name.data();
  // From here until the terminal is put back, a signal leaves it as it was.
  StopSignals signals;
  FdConsole console(STDOUT_FILENO, settings.console);
  lines::HostClock& clock = lines::linux_host_clock();

  // The terminal is set before anything waits (a FIFO's reader, a recording's first bytes),
  // as it is for reception: nothing typed is echoed, nor reaches the run later, nor is left
  // for the shell, and ESC ends a wait as Ctrl-C does (the program not started, nothing
  // written). A live line's PC reads the terminal once the line is open; a replay's keyboard
  // acts only by its ESC, which ends reception as Ctrl-C does.
  TerminalKeyboard terminal(STDIN_FILENO);
  const bool on_terminal = terminal.is_terminal() && terminal.in_foreground();
  if (on_terminal || live_kind(settings.line.kind)) {
    if (!terminal.start()) {
      report(terminal.error());
      return kStatusBadSetting;
    }
  }
  EscapeWatch escape(terminal);
  if (on_terminal && !escape.start()) report(escape.error());

  // The run's outputs: standard error's notices and the service's first; the others as they
  // are opened, those that may wait (a FIFO's reader) before the line, so that no change of a
  // live line comes in before its PC runs.
  LaunchedOutputs outputs;
  add_notices(outputs);
  RunSetup setup;
  // A key table's overlapping keys are said before anything is opened.
  const lines::KeyTable* table = settings.table ? &*settings.table : nullptr;
  pc::GivenTable given;
  if (table != nullptr) {
    for (const std::string& notice : table->notices) outputs.list.notice(notice);
    given = given_table_of(*table);
    setup.machine.key_table = &given;
  }
  if (!open_streams(settings, outputs, error)) {
    report(error);
    return kStatusBadSetting;
  }

  std::string hint;
  std::unique_ptr<lines::LineSource> line =
      open_line(settings.line, table, clock, setup.machine, hint, error);
  if (!error.empty()) {
    report(error);
    return kStatusBadSetting;
  }
  report_notices(line.get(), outputs.list);
  const lines::LineTiming timing = line != nullptr ? line->timing() : lines::LineTiming::recorded;
  if (!settings.record_path.empty()) {
    if (!open_recorder(settings, line.get(), outputs.recorder)) {
      report(outputs.recorder.error());
      return kStatusBadSetting;
    }
    outputs.record_reader.release();
    outputs.list.add(outputs.recorder);
  }

  const bool live = timing != lines::LineTiming::recorded;
  if (live || line == nullptr) escape.stop();
  return run_program(Opened{settings, output_name, program_name, argc, program_argv, signals,
                            console, clock, setup, line, outputs.list, terminal, escape, hint, live,
                            timing == lines::LineTiming::host_clock});
}

}  // namespace app
