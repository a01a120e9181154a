// qx_learn: learns a key table (man qx-table) from a handset's line, for QX_TABLE.
//
//   qx_learn [--keys KEYS] LINE
//   qx_learn --help | --version
//
// LINE is in QX_LINE's forms (vcd:capture.vcd, sr:capture.sr, sigrok:fx2lafw#D0, ...). The
// frames are measured by qx_read itself, run on the line with QX_EVENTS (so on the same
// emulated PC and timer as ever: the counts are those of a real run); qx_read is the one
// beside qx_learn. KEYS are the keys pressed, in order, each one or more times in a row. The
// table goes to standard output, the report to standard error. On a live line qx_learn
// stops 2 s after the last key's frames once it has seen every key of KEYS, or on ESC.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lines/handset/table_file.h"
#include "lines/unicode_text.h"
#include "tools/command_line.h"
#include "tools/learn.h"

extern char** environ;

namespace {

constexpr int kStatusRefused = 1;
constexpr int kStatusUsage = 2;
constexpr int kEventsFd = 3;
// On a live line, the quiet after the last key's frames that ends the learning.
constexpr int kQuietMs = 2000;

constexpr char kProgram[] = "qx_learn";
constexpr char kUsage[] =
    "usage: qx_learn [--keys KEYS] LINE\n"
    "       qx_learn --help | --version\n"
    "Learns a key table (man qx-table) from a handset's line: LINE in QX_LINE's\n"
    "forms (vcd:FILE[#SIGNAL], sr:FILE[#CHANNEL], a live line...). The table goes\n"
    "to standard output, the report to standard error; then use it with\n"
    "QX_TABLE=FILE qx_read. A live line ends 2 s after the last key of KEYS, or\n"
    "on ESC or Ctrl-C (without --keys, only so).\n"
    "  --keys KEYS  the keys pressed, in order, each one or more times in a row\n"
    "               (0123456789*#); without it, the codes found, each with a\n"
    "               placeholder for you to name\n"
    "Exit status: 0 a table, 1 the frames make none (why on standard error),\n"
    "2 a bad command line, or qx_read could not read the line.\n"
    "More: man qx_learn\n";

constexpr char kVersion[] = "qx_learn " QX_VERSION "\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kStatusUsage;
}

int refuse(const std::string& why, const std::string& option = {}) {
  return qx_tools::refuse(kProgram, kUsage, why, option);
}

// The keys of KEYS, one character each; false with `error` set.
bool split_keys(const std::string& text, std::vector<std::string>& keys, std::string& error) {
  std::size_t position = 1;
  for (std::size_t at = 0; at < text.size(); ++position) {
    char32_t code = 0;
    const std::size_t length = lines::decode_utf8(text, at, code);
    if (length == 0) {
      error = "--keys: not UTF-8 text at position " + std::to_string(position);
      return false;
    }
    const std::string key = text.substr(at, length);
    at += length;
    std::uint8_t byte = 0;
    const std::string fault = lines::key_character_fault(key, byte);
    if (!fault.empty()) {
      error = "--keys: position " + std::to_string(position) + ": " + fault;
      return false;
    }
    if (!keys.empty() && keys.back() == key) {
      error = "--keys: '" + key + "' twice in a row at position " + std::to_string(position) +
              ": name a key pressed several times in a row once";
      return false;
    }
    keys.push_back(key);
  }
  std::vector<std::string> distinct = keys;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() > lines::kTableKeysMax) {
    error = "--keys: " + std::to_string(distinct.size()) + " keys; a table holds " +
            std::to_string(lines::kTableKeysMax);
    return false;
  }
  if (keys.empty()) {
    error = "--keys: no keys";
    return false;
  }
  return true;
}

// qx_read, beside this program.
std::string qx_read_path() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "qx_read";
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + "qx_read";
}

volatile sig_atomic_t g_child = 0;

// A signal for qx_learn is one for qx_read, which ends through its own shutdown.
void forward(int signal) {
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), signal);
}

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// What qx_read's events said of the line.
struct Events {
  std::vector<qx_tools::MeasuredFrame> frames;
  int malformed = 0;
  bool live = false;
  bool ended = false;
};

// One object of the stream taken in.
void take_event(const std::string& line, Events& events) {
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (!object.is_object() || !object.contains("kind")) return;
  const std::string kind = object["kind"];
  if (kind == "start") {
    events.live = object["line"].value("live", false);
  } else if (kind == "key" || kind == "unknown") {
    qx_tools::MeasuredFrame frame;
    frame.number = object.value("frame", 0);
    frame.time = object.value("time", 0.0);
    for (const auto& run : object["runs"]) frame.runs.push_back(run.get<std::uint16_t>());
    events.frames.push_back(frame);
  } else if (kind == "malformed") {
    ++events.malformed;
  } else if (kind == "end") {
    events.ended = true;
  }
}

// Whether `line` is a replay (a recording, the built-in handset), which ends by itself.
bool replayed(const std::string& line) {
  return line.starts_with("vcd:") || line.starts_with("sr:") || line.starts_with("handset:");
}

// Runs qx_read on the line, its events read as they come; its exit status, or -1 with
// `error` set when it cannot be started.
int run_qx_read(const std::string& line, std::size_t keys, Events& events, std::string& error) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("a pipe: ") + std::strerror(errno);
    return -1;
  }
  // Above the descriptor qx_read writes to, so that the one given it is a copy (which does
  // not close on exec).
  for (int& fd : pipe_fds) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kEventsFd + 1);
    ::close(fd);
    fd = moved;
  }
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.starts_with("QX_LINE=") || text.starts_with("QX_EVENTS=")) continue;
    variables.push_back(text);
  }
  variables.push_back("QX_LINE=" + line);
  variables.push_back("QX_EVENTS=/dev/fd/" + std::to_string(kEventsFd));
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string program = qx_read_path();
  std::string output = "/dev/null";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), output.data(), nullptr};

  // A replay's screen is not needed; a live line's shows each frame as it comes, on this
  // program's standard error.
  const bool replay = replayed(line);
  // qx_read is started with fork and exec rather than posix_spawn, so that it can be told to
  // end with its parent: a qx_learn killed (SIGKILL, the OOM killer) would otherwise leave it
  // holding a live line, waiting for an ESC that nobody types. A pipe that closes on exec
  // brings back exec's failure.
  int failure_fds[2];
  if (::pipe2(failure_fds, O_CLOEXEC) != 0) {
    error = std::string("a pipe: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int output = replay ? ::open("/dev/null", O_WRONLY) : STDERR_FILENO;
    if (::dup2(pipe_fds[1], kEventsFd) >= 0 && output >= 0 && ::dup2(output, STDOUT_FILENO) >= 0) {
      ::execve(program.c_str(), argv.data(), envp.data());
    }
    const int fault = errno;
    (void)!::write(failure_fds[1], &fault, sizeof fault);
    ::_exit(127);
  }
  const int forked = child < 0 ? errno : 0;
  ::close(failure_fds[1]);
  ::close(pipe_fds[1]);
  int spawned = forked;
  if (child > 0) {
    int fault = 0;
    ssize_t got;
    while ((got = ::read(failure_fds[0], &fault, sizeof fault)) < 0 && errno == EINTR) {
    }
    if (got == sizeof fault) {
      spawned = fault;
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::close(failure_fds[0]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    error = program + ": cannot run it: " + std::strerror(spawned);
    return -1;
  }
  g_child = child;

  std::string pending;
  long long quiet_since = -1;
  bool stopped = false;
  char buffer[65536];
  for (;;) {
    pollfd reader{pipe_fds[0], POLLIN, 0};
    const int timeout =
        quiet_since < 0 ? -1
                        : static_cast<int>(std::max(0LL, quiet_since + kQuietMs - monotonic_ms()));
    const int ready = ::poll(&reader, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // Every key seen, and quiet since: the learning is over.
      if (!stopped) ::kill(child, SIGTERM);
      stopped = true;
      quiet_since = -1;
      continue;
    }
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::size_t before = events.frames.size();
      take_event(pending.substr(0, end), events);
      pending.erase(0, end + 1);
      if (events.live && keys > 0 && events.frames.size() > before && !stopped) {
        const std::size_t codes = qx_tools::codes_in_a_row(events.frames);
        if (codes > keys) {
          ::kill(child, SIGTERM);
          stopped = true;
        } else if (codes == keys) {
          quiet_since = monotonic_ms();
        }
      }
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> keys;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" && argc == 2) return qx_tools::answer(kProgram, kUsage);
    if (arg == "--version" && argc == 2) return qx_tools::answer(kProgram, kVersion);
    if (arg == "--keys") {
      if (i + 1 >= argc || argv[i + 1][0] == 0) return refuse(arg + " needs a value", arg);
      if (!keys.empty()) return refuse("--keys given twice", arg);
      std::string error;
      if (!split_keys(argv[++i], keys, error)) return refuse(error);
      continue;
    }
    if (arg.starts_with("-") && arg != "-") {
      return refuse("unknown option " + qx_tools::shown(arg) + " (qx_learn --help lists them)");
    }
    if (!line.empty()) {
      return refuse("one LINE to learn from, not " + qx_tools::shown(line) + " and " +
                    qx_tools::shown(arg));
    }
    line = arg;
  }
  if (line.empty()) return usage();

  struct sigaction action {};
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A table past the size limit (ulimit -f) is a write that fails, not a death.
  signal(SIGXFSZ, SIG_IGN);

  // A live line learned without --keys has no last key to end 2 s after: it is learned until
  // ESC or a signal ends it, and is told so before it begins.
  if (keys.empty() && !replayed(line)) {
    std::fprintf(stderr,
                 "qx_learn: without --keys the codes are learned until ESC or Ctrl-C ends the "
                 "line (with --keys it ends 2 s after the last key)\n");
  }
  Events events;
  std::string error;
  const int status = run_qx_read(line, keys.size(), events, error);
  if (status < 0) return refuse(error);
  if (status != 0 || !events.ended) {
    return refuse("qx_read ended with status " + std::to_string(status) + " on the line: no table");
  }
  // A live line's screen, on standard error, ends its line before the report.
  if (events.live) std::fputc('\n', stderr);
  qx_tools::LearnInput input;
  input.frames = std::move(events.frames);
  input.malformed = events.malformed;
  input.keys = keys;
  input.source = line;
  const qx_tools::Learned learned = qx_tools::learn_table(input);
  for (const std::string& report : learned.report) {
    std::fprintf(stderr, "qx_learn: %s\n", report.c_str());
  }
  if (!learned.ok) {
    for (std::size_t i = 0; i < learned.refusal.size(); ++i) {
      std::fprintf(stderr, i == 0 ? "qx_learn: %s\n" : "%s\n", learned.refusal[i].c_str());
    }
    return kStatusRefused;
  }
  std::fputs(learned.table.c_str(), stdout);
  if (std::fflush(stdout) != 0)
    return refuse(std::string("standard output: ") + std::strerror(errno));
  return 0;
}
