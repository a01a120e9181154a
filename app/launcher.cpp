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
#include "app/gap_monitor.h"
#include "app/line_recorder.h"
#include "app/program_table.h"
#include "app/progress_bar.h"
#include "app/run.h"
#include "app/same_file.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/signals.h"
#include "app/terminal.h"
#include "app/version.h"
#include "lines/handset/handset_source.h"
#include "lines/host_clock.h"
#include "lines/live/gpio_source.h"
#include "lines/live/parport_source.h"
#include "lines/rig/shared_line.h"
#include "lines/sigrok/sigrok_family.h"
#include "lines/vcd/vcd_source.h"
#include "pc/dos_services.h"

namespace app {
namespace {

constexpr int kStatusBadSetting = 2;
constexpr int kStatusFileError = 3;  // the program's: its output file failed
// The longest name the program takes for its output file, in its own bytes.
constexpr std::size_t kProgramNameBytes = 127;
constexpr pc::Units kProgressEvery = pc::seconds(1);  // of emulated time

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

// One line on standard error; whatever it quotes cannot act on the terminal.
void report(const std::string& line) {
  std::fprintf(stderr, "qx_read: %s\n", printable_line(line).c_str());
}

// What the line has to say that is no error (which of a recording's signals it is).
void report_notices(lines::LineSource* line) {
  if (line == nullptr) return;
  for (const std::string& notice : line->take_notices()) report(notice);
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

// The program's own message of a file error, on the screen, says which file; standard error
// says why.
// (`program_bytes`: the length of the name as the program has it.)
void report_file_error(const pc::DosServices& dos_services, const std::string& name,
                       std::size_t program_bytes) {
  if (!dos_services.file_error().empty()) {
    report("the output file " + quoted_value(name, kProgramNameBytes) + ": " +
           dos_services.file_error());
  } else if (program_bytes > kProgramNameBytes) {
    report("the output file " + quoted_value(name) + ": a name of " +
           std::to_string(program_bytes) + " bytes; names are limited to " +
           std::to_string(kProgramNameBytes) + " bytes");
  }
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
  LineRecorder& recorder;
  EventStream& events;
  const std::string& no_port_hint;  // said after the program's own message
  bool live;                        // a line of a device or the rig, not a recording
  bool host_clocked;                // a live line without timestamps of its own
  bool recording;
  bool streaming;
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

// The events' stream started: what the line is, and the PC's port.
void start_events(EventStream& events, const LineSetting& line, const pc::PcConfig& machine,
                  bool live) {
  EventStart start;
  describe_line(line, start);
  start.live = live;
  start.port = machine.lpt1_base;
  start.printer_ports = machine.printer_ports;
  start.version = kVersion;
  start.key_table = machine.key_table;
  events.start(start);
}

// The PC watched as the settings ask: a host-clocked line's gaps (at real-time priority where
// it helps), the line's recording, the events' stream.
void watch_machine(const Opened& opened, pc::Pc& machine, std::optional<GapMonitor>& gaps) {
  const Settings& settings = opened.settings;
  if (opened.host_clocked) {
    if (settings.real_time == RealTime::on ||
        (settings.real_time == RealTime::automatic && !real_time_throttled())) {
      ask_for_real_time();
    }
    gaps.emplace(machine);
  }
  if (opened.recording) machine.watch_line(&opened.recorder);
  if (opened.streaming) {
    start_events(opened.events, settings.line, opened.setup.machine, opened.live);
    machine.watch_program(&opened.events);
  }
  // A live line's recording goes to its file as it goes.
  if (opened.recording && opened.live) {
    machine.watch_progress(&opened.recorder, kRecordFlushEvery);
  }
}

// The outputs closed after the program has ended, each failure said: the line's recording,
// the program's output file, the events' stream. The status the run ends with.
int close_outputs(const Opened& opened, pc::Pc& machine, const pc::DosServices& dos_services,
                  int status) {
  if (opened.recording && !opened.recorder.close(machine.now())) {
    report(opened.recorder.error());
    status = kStatusBadSetting;
  }
  if (status == kStatusFileError) {
    report_file_error(dos_services, opened.output_name, opened.program_name.size());
  }
  if (opened.streaming) {
    machine.watch_program(nullptr);
    const bool failed = machine.line().failed();
    opened.events.finish(failed ? EndCause::line_failed : EndCause::program,
                         failed ? kStatusBadSetting : status);
    if (!opened.events.error().empty()) report(opened.events.error());
  }
  return status;
}

// What the line did that the run's end says: the gaps of a host-clocked line, changes that
// came in late, a line that failed. The status the run ends with.
int report_line_end(pc::Pc& machine, const std::optional<GapMonitor>& gaps,
                    const FailedLineReport& failed_line, int status) {
  if (gaps) gaps->report(stderr);
  if (const std::uint64_t late = machine.line().late_changes(); late > 0) {
    report(std::to_string(late) +
           " changes of the line came in after the line had been read past their time: each "
           "took effect at the first read after it came in");
  }
  if (machine.line().failed()) {
    report(failed_line.error());
    return kStatusBadSetting;
  }
  return status;
}

// The program run on the PC with the line and the outputs opened, its keyboard and screen
// set up for it and put back after it; the status the run ends with.
int run_program(const Opened& opened) {
  const Settings& settings = opened.settings;
  RunSetup& setup = opened.setup;
  std::unique_ptr<lines::LineSource>& line = opened.line;
  const bool live = opened.live;
  TerminalKeyboard terminal(STDIN_FILENO);
  TerminalKeys keys(terminal);
  setup.machine.skip_repeats = settings.skip_repeats;
  setup.line = line.get();
  if (settings.keys) setup.keys = *settings.keys;
  if (live) setup.typed_keys = &keys;
  // A timestamped line runs the PC in emulated time, as a replay (once it has ended, as the
  // host clock runs); only a line without timestamps of its own puts it on the host clock.
  if (live) setup.host_clock = &opened.clock;
  Run run(setup);
  pc::Pc& machine = run.pc();
  std::optional<GapMonitor> gaps;
  // A replay on the terminal it was started from in the foreground sets it as a live run
  // does: nothing typed is echoed into the keys shown, nor left for the shell.
  const bool replay_keys =
      !live && line != nullptr && terminal.is_terminal() && terminal.in_foreground();
  if (live || replay_keys) {
    if (!terminal.start()) {
      report(terminal.error());
      return kStatusBadSetting;
    }
  }
  watch_machine(opened, machine, gaps);
  EndedLineNotice ended_notice(machine, terminal, opened.console);
  if (live && !terminal.is_terminal()) machine.watch_line(&ended_notice);

  // A replay that takes a while shows its progress on a terminal's standard error.
  const bool screen_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  std::unique_ptr<ProgressBar> bar;
  if (!live && line != nullptr && ::isatty(STDERR_FILENO) == 1) {
    const ProgressBar::Place place =
        screen_is_terminal ? ProgressBar::Place::below_text : ProgressBar::Place::alone;
    bar = std::make_unique<ProgressBar>(STDERR_FILENO, line.get(), place, opened.clock);
  }
  std::unique_ptr<ProgressConsole> bar_console;
  if (bar && screen_is_terminal) {
    bar_console = std::make_unique<ProgressConsole>(opened.console, *bar);
  }
  if (bar) machine.watch_progress(bar.get(), kProgressEvery);
  pc::ConsoleSink& screen =
      bar_console ? static_cast<pc::ConsoleSink&>(*bar_console) : opened.console;
  FailedLineReport failed_line(screen, machine);
  pc::DosServices dos_services(failed_line);
  dos_services.name_files_by(cp866_name_to_utf8);
  failed_line.watch_text(&dos_services.holdings());
  opened.signals.keep_text(&dos_services.holdings());
  opened.signals.target(&machine);
  // A replay's keyboard acts only by its ESC, which ends reception as Ctrl-C does.
  EscapeWatch escape(terminal);
  if (replay_keys && !escape.start()) report(escape.error());
  int status = run.program(dos_services, opened.argc, opened.program_argv.data());
  escape.stop();
  machine.unwatch_line(&ended_notice);
  if (run.ran_out_of_memory()) {
    report(std::string("not enough memory: an allocation failed under the program") +
           (run.text_written() ? "; the text received is in its file" : ""));
  }
  opened.signals.target(nullptr);
  opened.signals.keep_text(nullptr);
  if (bar) machine.watch_progress(nullptr, kProgressEvery);
  if (bar) bar->finish();
  terminal.restore();
  // The shell's prompt, and the lines below, start on a line of their own.
  if (screen_is_terminal && !opened.console.at_line_start()) {
    opened.console.write(reinterpret_cast<const std::uint8_t*>("\n"), 1);
  }
  if (!opened.no_port_hint.empty()) report(opened.no_port_hint);
  report_notices(line.get());
  line.reset();  // a parallel port is released here
  status = close_outputs(opened, machine, dos_services, status);
  return report_line_end(machine, gaps, failed_line, status);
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

  RunSetup setup;
  // A key table's overlapping keys are said before anything is opened.
  const lines::KeyTable* table = settings.table ? &*settings.table : nullptr;
  pc::GivenTable given;
  if (table != nullptr) {
    for (const std::string& notice : table->notices) report(notice);
    given = given_table_of(*table);
    setup.machine.key_table = &given;
  }
  std::string hint;
  std::unique_ptr<lines::LineSource> line =
      open_line(settings.line, table, clock, setup.machine, hint, error);
  if (!error.empty()) {
    report(error);
    return kStatusBadSetting;
  }
  report_notices(line.get());
  const lines::LineTiming timing = line != nullptr ? line->timing() : lines::LineTiming::recorded;

  LineRecorder recorder;
  const bool recording = !settings.record_path.empty();
  if (recording && !open_recorder(settings, line.get(), recorder)) {
    report(recorder.error());
    return kStatusBadSetting;
  }

  // The events' reader (a FIFO's) is waited for here, before the program starts.
  EventStream events;
  const bool streaming = !settings.events_path.empty();
  if (streaming && !events.open(settings.events_path, error, report)) {
    report(error);
    return kStatusBadSetting;
  }
  return run_program(Opened{settings, output_name, program_name, argc, program_argv, signals,
                            console, clock, setup, line, recorder, events, hint,
                            timing != lines::LineTiming::recorded,
                            timing == lines::LineTiming::host_clock, recording, streaming});
}

}  // namespace app
