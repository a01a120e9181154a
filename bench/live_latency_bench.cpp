// Live capture's latency on the rig: the time from a frame's end to its key on qx_read's
// screen, with the host idle and with a busy loop on every core.
//
// The benchmark is the generator itself (a shared-memory line written as qx_linegen writes
// it, each change stamped with the time it is scheduled for and the horizon following host
// time), so it knows when each frame ended: its last change plus the 401 ticks of high level
// (7.73 ms) after which the program counts it ended. qx_read (next to this program) reads the
// line; each byte of its screen is stamped as it arrives on a pipe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lines/handset/handset_code.h"
#include "lines/rig/shared_line.h"

extern char** environ;

namespace {

constexpr int kFrames = 60;
constexpr std::int64_t kFrameEvery = 120'000'000;   // ns between frame starts
constexpr std::int64_t kFrameEndAfter = 7'730'000;  // 401 fast ticks of high level
constexpr std::int64_t kHorizonEvery = 500'000;     // the horizon follows host time so closely

std::int64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleep_until(std::int64_t ns) {
  timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

std::string qx_read_path() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "qx_read";
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + "qx_read";
}

// Busy loops on every core while it lives.
class BusyCores {
 public:
  explicit BusyCores(bool on) {
    if (!on) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        alarm(300);  // never outlives a run that went wrong
        std::uint64_t n = 0;
        for (;;) benchmark::DoNotOptimize(++n);
      }
      if (child > 0) m_children.push_back(child);
    }
  }
  ~BusyCores() {
    for (const pid_t child : m_children) kill(child, SIGKILL);
    for (const pid_t child : m_children) waitpid(child, nullptr, 0);
  }

 private:
  std::vector<pid_t> m_children;
};

struct Latencies {
  std::vector<double> ms;  // one a key shown, in the order of the frames
  int shown = 0;
  bool ok = false;
  std::string error;
};

// The host while the keys are sent: idle, or with a busy loop on every core.
enum class Host { idle, busy };

Latencies measure(Host host) {
  Latencies result;
  const std::string path = "/dev/shm/qx_latency_" + std::to_string(getpid());
  std::string error;
  std::unique_ptr<lines::SharedLineWriter> line =
      lines::SharedLineWriter::create(path, 1, lines::SharedLineWriter::kDefaultCapacity, error);
  if (!line) {
    result.error = error;
    return result;
  }
  int screen[2];
  int keyboard[2];
  if (pipe(screen) != 0 || pipe(keyboard) != 0) {
    result.error = "no pipes";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, keyboard[0], 0);
  posix_spawn_file_actions_adddup2(&actions, screen[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string program = qx_read_path();
  const std::string line_setting = "QX_LINE=shm:" + path;
  const std::string out = "/tmp/qx_latency_out_" + std::to_string(getpid()) + ".txt";
  std::vector<std::string> env_strings = {line_setting, "QX_CONSOLE=cp866", "QX_REALTIME=off"};
  std::vector<char*> env;
  for (std::string& variable : env_strings) env.push_back(variable.data());
  env.push_back(nullptr);
  std::string name = "qx_read";
  std::string argument = out;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t reader = 0;
  if (posix_spawn(&reader, program.c_str(), &actions, nullptr, argv, env.data()) != 0) {
    result.error = "cannot run " + program;
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(screen[1]);
  close(keyboard[0]);

  // Each byte of the screen as it comes.
  std::vector<std::pair<std::int64_t, char>> shown;
  std::thread watcher([&shown, fd = screen[0]] {
    char byte = 0;
    while (read(fd, &byte, 1) == 1) shown.emplace_back(now_ns(), byte);
  });

  while (line->reader() == lines::SharedLineReader::none) sleep_until(now_ns() + 1'000'000);
  std::vector<std::int64_t> ends;
  {
    BusyCores cores(host == Host::busy);
    const std::int64_t start = now_ns() + 200'000'000;
    for (int frame = 0; frame < kFrames; ++frame) {
      const lines::KeyFrame& key = lines::kHandsetKeys[frame % lines::kHandsetKeyCount];
      std::int64_t at = start + frame * kFrameEvery;
      const std::vector<std::uint64_t> runs = lines::runs_of(key);
      for (std::size_t run = 0; run < runs.size(); ++run) {
        while (now_ns() < at) {
          line->advance(static_cast<std::uint64_t>(now_ns()));
          sleep_until(std::min(at, now_ns() + kHorizonEvery));
        }
        while (!line->publish(static_cast<std::uint64_t>(at), run % 2 == 0 ? 0 : 1)) {
          sleep_until(now_ns() + 100'000);
        }
        at += static_cast<std::int64_t>(runs[run]);
      }
      while (now_ns() < at) sleep_until(at);
      line->publish(static_cast<std::uint64_t>(at), 1);
      ends.push_back(at + kFrameEndAfter);
    }
    const std::int64_t last = start + kFrames * kFrameEvery;
    while (now_ns() < last) {
      line->advance(static_cast<std::uint64_t>(now_ns()));
      sleep_until(std::min(last, now_ns() + kHorizonEvery));
    }
    line->finish(static_cast<std::uint64_t>(last));
  }
  const char esc = 27;
  (void)!write(keyboard[1], &esc, 1);
  close(keyboard[1]);
  int status = 0;
  waitpid(reader, &status, 0);
  watcher.join();
  close(screen[0]);
  line.reset();
  std::remove(out.c_str());

  // The keys come after the address line: one byte a frame, each key's own.
  std::size_t first = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].second == '\n') first = i + 1;
  }
  for (std::size_t i = first; i < shown.size() && result.ms.size() < ends.size(); ++i) {
    result.ms.push_back(static_cast<double>(shown[i].first - ends[result.ms.size()]) / 1e6);
  }
  result.shown = static_cast<int>(result.ms.size());
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok) result.error = "qx_read ended with status " + std::to_string(status);
  return result;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void latency(benchmark::State& state, Host host) {
  Latencies got;
  for (auto _ : state) got = measure(host);
  if (!got.ok) {
    state.SkipWithError(got.error.c_str());
    return;
  }
  state.counters["keys_shown"] = got.shown;
  state.counters["median_ms"] = percentile(got.ms, 0.5);
  state.counters["p99_ms"] = percentile(got.ms, 0.99);
  state.counters["worst_ms"] = percentile(got.ms, 1.0);
}

void BM_KeyShownAfterFrameEndIdle(benchmark::State& state) {
  latency(state, Host::idle);
}
BENCHMARK(BM_KeyShownAfterFrameEndIdle)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KeyShownAfterFrameEndBusy(benchmark::State& state) {
  latency(state, Host::busy);
}
BENCHMARK(BM_KeyShownAfterFrameEndBusy)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
