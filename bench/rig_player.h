// The rig's line played by a benchmark itself, as qx_linegen plays it (each change stamped
// with the time it is scheduled for, the horizon following host time), so that it knows when
// each frame ended: its last change plus the 401 ticks of high level (7.73 ms) after which the
// program counts it ended. And qx_read (next to the benchmark's program) run on it.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "lines/handset/handset_code.h"
#include "lines/rig/shared_line.h"

extern char** environ;

namespace qx_bench {

constexpr std::int64_t kFrameEndAfter = 7'730'000;  // 401 fast ticks of high level
constexpr std::int64_t kHorizonEvery = 500'000;     // the horizon follows host time so closely

inline std::int64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline void sleep_until(std::int64_t ns) {
  timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

// A program beside this one (qx_read).
inline std::string program_beside(const std::string& name) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + name;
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
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> m_children;
};

// `program` run with `args` and the environment `settings` (VARIABLE=VALUE); standard input
// from `in`, standard output to `out` (-1: /dev/null), standard error to /dev/null. Its pid,
// or -1.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& settings, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = settings;
  std::vector<char*> env;
  for (std::string& variable : env_strings) env.push_back(variable.data());
  env.push_back(nullptr);
  pid_t child = -1;
  const int failed =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? child : -1;
}

// Plays `frames` keys of the handset's table on `line` in real time, one every `every` ns from
// 200 ms on, once its reader is there; the host time each frame ended, in order.
inline std::vector<std::int64_t> play_keys(lines::SharedLineWriter& line, int frames,
                                           std::int64_t every) {
  while (line.reader() == lines::SharedLineReader::none) sleep_until(now_ns() + 1'000'000);
  std::vector<std::int64_t> ends;
  const std::int64_t start = now_ns() + 200'000'000;
  for (int frame = 0; frame < frames; ++frame) {
    const lines::KeyFrame& key = lines::kHandsetKeys[frame % lines::kHandsetKeyCount];
    std::int64_t at = start + frame * every;
    const std::vector<std::uint64_t> runs = lines::runs_of(key);
    for (std::size_t run = 0; run < runs.size(); ++run) {
      while (now_ns() < at) {
        line.advance(static_cast<std::uint64_t>(now_ns()));
        sleep_until(std::min(at, now_ns() + kHorizonEvery));
      }
      while (!line.publish(static_cast<std::uint64_t>(at), run % 2 == 0 ? 0 : 1)) {
        sleep_until(now_ns() + 100'000);
      }
      at += static_cast<std::int64_t>(runs[run]);
    }
    while (now_ns() < at) sleep_until(at);
    line.publish(static_cast<std::uint64_t>(at), 1);
    ends.push_back(at + kFrameEndAfter);
  }
  const std::int64_t last = start + frames * every;
  while (now_ns() < last) {
    line.advance(static_cast<std::uint64_t>(now_ns()));
    sleep_until(std::min(last, now_ns() + kHorizonEvery));
  }
  line.finish(static_cast<std::uint64_t>(last));
  return ends;
}

inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace qx_bench
