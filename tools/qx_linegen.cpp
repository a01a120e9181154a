// qx_linegen: drives a shared-memory line in real time, for live capture without a port.
//
//   qx_linegen [--delay-ms N] [--capacity N] [--speed N] [--no-wait] [--table FILE]
//              SOURCE PATH
//   qx_linegen --help | --version
//
// SOURCE is handset:KEYS (the built-in handset, sending a key table's codes with --table) or
// vcd:FILE[#SIGNAL] (a recording). PATH is
// the line's file, for instance /dev/shm/qx_line; run the program on it with
// QX_LINE=shm:PATH. The generator waits for the program to open the line (unless
// --no-wait), then plays the source from now + the delay against CLOCK_MONOTONIC: each
// change is stamped with the time it is scheduled for and published once that time has
// come, and as host time passes the line's horizon follows it (every change up to then is
// published), so the reader knows the line up to now whatever the generator's own
// lateness. With --speed N the line plays N times faster than real time: from the start on,
// the line's clock (its stamps, its horizon) runs N times as fast as the host's, so that a
// day of a handset's line passes through the rig in minutes, every change at its own time on
// the line. It stops at the source's end, when the reader goes away (also when it is killed
// without closing the line: looked for every 0.1 s), or on Ctrl-C or SIGTERM; then it
// removes the file. On standard error it reports how late it published.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lines/handset/handset_source.h"
#include "lines/handset/table_file.h"
#include "lines/line_source.h"
#include "lines/rig/shared_line.h"
#include "lines/vcd/vcd_source.h"
#include "tools/command_line.h"

namespace {

constexpr int kStatusFailed = 1;
constexpr const char* kProgram = "qx_linegen";
constexpr std::int64_t kPollNs = 1'000'000;        // while waiting for a reader or space
constexpr std::int64_t kHorizonEveryNs = 500'000;  // the horizon follows host time this closely
// How often the generator looks whether its reader ended without closing the line.
constexpr std::int64_t kReaderLookEveryNs = 100'000'000;
constexpr unsigned long kMaxSpeed = 1'000'000;

volatile sig_atomic_t g_stop = 0;

void on_stop(int) {
  g_stop = 1;
}

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleep_until(std::int64_t ns) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);  // EINTR: look at g_stop
}

// A source's ticks as ns, rounded to the nearest.
std::int64_t ticks_to_ns(std::uint64_t ticks, lines::TimeBase base) {
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(ticks) * base.numerator * 1'000'000'000u;
  const unsigned __int128 ns = (scaled + base.denominator / 2) / base.denominator;
  return ns > static_cast<unsigned __int128>(INT64_MAX / 2) ? INT64_MAX / 2
                                                            : static_cast<std::int64_t>(ns);
}

class Player {
 public:
  // The line's clock is the host's up to `start`, then `speed` times as fast.
  Player(lines::SharedLineWriter& line, std::int64_t start, std::int64_t speed)
      : m_line(line), m_start(start), m_speed(speed) {}

  // The line's clock at host time `host`, and the first host time at which it reads `line`.
  std::int64_t line_time(std::int64_t host) const {
    return host <= m_start ? host : m_start + (host - m_start) * m_speed;
  }
  std::int64_t host_time(std::int64_t line) const {
    return line <= m_start ? line : m_start + (line - m_start + m_speed - 1) / m_speed;
  }
  // The line's clock now.
  std::int64_t now() const { return line_time(monotonic_ns()); }

  bool reader_gone() const { return m_line.reader() == lines::SharedLineReader::detached; }
  // The reader ended without closing the line (it was killed): looked at now and then.
  bool reader_died() const { return m_reader_died; }
  // The line's file was cut or replaced under it: why (empty: it was not).
  const std::string& damage() const { return m_damage; }
  bool stopped() {
    if (m_damage.empty()) m_damage = m_line.damage();
    if (const std::int64_t host = monotonic_ns(); host >= m_next_reader_look) {
      m_next_reader_look = host + kReaderLookEveryNs;
      m_reader_died = m_reader_died || m_line.reader_died();
    }
    return g_stop != 0 || !m_damage.empty() || reader_gone() || m_reader_died;
  }

  // Waits for `target` on the line's clock, the horizon following that clock meanwhile (no
  // change is due before `target`); the line's time when it has come, or -1 when stopped
  // first.
  std::int64_t wait_until(std::int64_t target) {
    for (;;) {
      if (stopped()) return -1;
      const std::int64_t host = monotonic_ns();
      const std::int64_t now = line_time(host);
      if (now >= target) return now;
      m_line.advance(static_cast<std::uint64_t>(now));
      sleep_until(std::min(host_time(target), host + kHorizonEveryNs));
    }
  }

  // Publishes a change of the line to `level`, stamped `target`, once `target` has come (or
  // as soon after as the ring has room).
  bool set(std::int64_t target, std::uint8_t level) {
    std::int64_t now = wait_until(target);
    if (now < 0) return false;
    while (!m_line.publish(static_cast<std::uint64_t>(target), level)) {
      sleep_until(monotonic_ns() + kPollNs);
      if (stopped()) return false;
      now = this->now();
    }
    // (In host time.)
    const std::int64_t late = (now - target) / m_speed;
    ++m_count;
    m_total_late += late;
    if (late > m_max_late) m_max_late = late;
    return true;
  }

  void report(bool realtime) const {
    std::fprintf(stderr, "qx_linegen: %lld changes published", static_cast<long long>(m_count));
    if (m_count > 0) {
      std::fprintf(stderr, ", late by %.3f us on average, %.3f us at most",
                   static_cast<double>(m_total_late) / static_cast<double>(m_count) / 1000.0,
                   static_cast<double>(m_max_late) / 1000.0);
    }
    std::fprintf(stderr, realtime ? " (real-time priority)\n" : " (ordinary priority)\n");
  }

 private:
  lines::SharedLineWriter& m_line;
  const std::int64_t m_start;
  const std::int64_t m_speed;
  std::string m_damage;
  bool m_reader_died = false;
  std::int64_t m_next_reader_look = 0;
  std::int64_t m_count = 0;
  std::int64_t m_total_late = 0;
  std::int64_t m_max_late = 0;
};

constexpr char kUsage[] =
    "usage: qx_linegen [--delay-ms N] [--capacity N] [--speed N] [--no-wait]\n"
    "                  [--table FILE] SOURCE PATH\n"
    "       qx_linegen --help | --version\n"
    "  SOURCE  handset:KEYS (for instance handset:0123456789) or vcd:FILE[#SIGNAL]\n"
    "  PATH    the line's file, for instance /dev/shm/qx_line; then run\n"
    "          QX_LINE=shm:PATH qx_read out.txt\n"
    "  --delay-ms N  start N ms after the reader opens the line, 0 to 60000 (100)\n"
    "  --capacity N  room for N changes in the ring, a power of two to 2^24 (4096)\n"
    "  --speed N     play the line N times faster than real time, to 1000000 (1)\n"
    "  --no-wait     start at once, without waiting for a reader\n"
    "  --table FILE  handset: sends the keys of a key table file (man qx-table)\n"
    "Exit status: 0 done, 1 the source or the line failed, 2 a bad command line\n"
    "or table.\n"
    "More: man qx_linegen\n";

constexpr char kVersion[] = "qx_linegen " QX_VERSION "\n";

int refuse(const std::string& what, const std::string& option = {}) {
  return qx_tools::refuse(kProgram, kUsage, what, option);
}

// A line on standard error, its control codes escaped (a file's name, a table's key).
void say(const std::string& line) {
  std::fprintf(stderr, "qx_linegen: %s\n", qx_tools::printable(line).c_str());
}

// The options that take a whole number: its range, and what it is, for the error.
struct NumberOption {
  const char* name;
  unsigned long long low;
  unsigned long long high;
  bool power_of_two;
  const char* what;
};

constexpr NumberOption kNumbers[] = {
    {"--delay-ms", 0, 60'000, false, "milliseconds from 0 to 60000"},
    {"--capacity", 1, 1u << 24, true, "a power of two from 1 to 16777216"},
    {"--speed", 1, kMaxSpeed, false, "a whole number from 1 to 1000000"},
};

std::unique_ptr<lines::LineSource> open_source(const std::string& source,
                                               const lines::KeyTable* table, std::string& error) {
  if (source.compare(0, 8, "handset:") == 0) {
    return lines::make_handset(source.substr(8), error, table);
  }
  if (source.compare(0, 4, "vcd:") == 0) return lines::open_vcd(source.substr(4), error);
  error = source + ": unknown source (use handset:KEYS or vcd:FILE[#SIGNAL])";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long delay_ms = 100;
  unsigned long capacity = lines::SharedLineWriter::kDefaultCapacity;
  unsigned long speed = 1;
  bool wait_for_reader = true;
  std::string table_path;
  if (argc == 1) {
    std::fputs(kUsage, stderr);
    return qx_tools::kStatusUsage;
  }
  int at = 1;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    const std::string option = argv[at];
    if (option == "--help") return qx_tools::answer(kProgram, kUsage);
    if (option == "--version") return qx_tools::answer(kProgram, kVersion);
    if (option == "--no-wait") {
      wait_for_reader = false;
      continue;
    }
    if (option == "--table") {
      if (at + 1 >= argc || argv[at + 1][0] == 0) return refuse(option + " needs a value", option);
      table_path = argv[++at];
      continue;
    }
    const NumberOption* number = nullptr;
    for (const NumberOption& known : kNumbers) {
      if (option == known.name) number = &known;
    }
    if (number == nullptr) {
      return refuse("unknown option " + qx_tools::shown(option) +
                    " (qx_linegen --help lists them)");
    }
    if (at + 1 >= argc) return refuse(option + " needs a value", option);
    const char* text = argv[++at];
    unsigned long long value = 0;
    if (!qx_tools::whole_number(text, number->high, value) || value < number->low ||
        (number->power_of_two && (value & (value - 1)) != 0)) {
      return refuse(option + " " + qx_tools::shown(text) + ": not " + number->what +
                        qx_tools::decimal_hint(text),
                    option);
    }
    (option == "--delay-ms"   ? delay_ms
     : option == "--capacity" ? capacity
                              : speed) = static_cast<unsigned long>(value);
  }
  if (argc - at != 2) {
    const std::string line = " (usage: qx_linegen [OPTION...] SOURCE PATH)";
    return refuse(argc - at < 2
                      ? "a SOURCE and a PATH are needed" + line
                      : qx_tools::shown(argv[at + 2]) + ": one SOURCE and one PATH only" + line);
  }
  const std::string path = argv[at + 1];

  std::string error;
  lines::KeyTable table;
  if (!table_path.empty() && !lines::read_key_table(table_path, table, error)) {
    say(error);
    return qx_tools::kStatusUsage;
  }
  std::unique_ptr<lines::LineSource> source =
      open_source(argv[at], table_path.empty() ? nullptr : &table, error);
  if (!source) {
    say(error);
    return kStatusFailed;
  }

  // Before the line's file is made: a file past the size limit (ulimit -f) is a write that
  // fails, said in its line with the file removed, not a death that leaves it half made; and
  // a signal then ends the generator through its own way out.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  std::unique_ptr<lines::SharedLineWriter> line = lines::SharedLineWriter::create(
      path, source->initial_level(), static_cast<std::uint32_t>(capacity), error);
  if (!line) {
    say(error);
    return kStatusFailed;
  }

  if (wait_for_reader) {
    say("waiting for a reader: QX_LINE=shm:" + path + " qx_read FILE");
    while (line->reader() == lines::SharedLineReader::none && g_stop == 0) {
      sleep_until(monotonic_ns() + kPollNs);
    }
  }

  // Wake from sleeps when asked, not up to 50 us later; and where allowed, run before
  // ordinary processes, so that on a busy machine the horizon keeps up with host time.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param priority{};
  priority.sched_priority = 1;
  const bool realtime = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
  const lines::TimeBase base = source->time_base();
  const std::int64_t start = monotonic_ns() + static_cast<std::int64_t>(delay_ms) * 1'000'000;
  Player player(*line, start, static_cast<std::int64_t>(speed));
  std::uint8_t level = source->initial_level();
  std::int64_t end = start;
  int status = 0;
  for (;;) {
    lines::LineEvent event;
    const lines::LineStatus got = source->next(event);
    if (got == lines::LineStatus::change) {
      if (event.level == level) continue;
      end = start + ticks_to_ns(event.time, base);
      if (!player.set(end, event.level)) {
        end = player.now();
        break;
      }
      level = event.level;
    } else if (got == lines::LineStatus::pending) {
      sleep_until(monotonic_ns() + kPollNs);
    } else {
      if (got == lines::LineStatus::error) {
        say(source->error());
        status = kStatusFailed;
      } else {
        end = start + ticks_to_ns(event.time, base);
        if (player.wait_until(end) < 0) end = player.now();
      }
      break;
    }
  }
  line->finish(static_cast<std::uint64_t>(end));
  if (!player.damage().empty()) {
    say(player.damage());
    status = kStatusFailed;
  } else if (player.reader_died()) {
    say(path + ": its reader ended without closing the line (killed)");
    status = kStatusFailed;
  } else if (player.reader_gone()) {
    std::fprintf(stderr, "qx_linegen: the reader closed the line\n");
  }
  player.report(realtime);
  return status;
}
