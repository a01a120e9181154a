// The memory a session replay takes, against the session's length: the peak resident size of
// a process that reads every change of a session of an hour and of a day at 1 MHz (a key
// about every minute, a quiet line), recorded as a replay records it (chunks of 4 Mi samples)
// and as a live line does (a chunk every second). The sessions are written into /tmp when
// missing. Flat: the day takes what the hour takes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "lines/line_source.h"
#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/sr_source.h"
#include "lines/sigrok/sr_writer.h"
#include "tools/gen_recording.h"

namespace {

constexpr std::uint64_t kRate = 1'000'000;

// How a session is written: at once, as a recording is, or flushed every second, as a live
// line's is.
enum class Flushing { at_close, every_second };

// The session of `seconds`, written when missing; empty when it cannot be written.
std::string session(int seconds, Flushing flushing) {
  const bool live = flushing == Flushing::every_second;
  const std::string path =
      "/tmp/qx_sr_memory_bench_" + std::to_string(seconds) + (live ? "s_live.sr" : "s.sr");
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return path;
  lines::SrWriter writer;
  if (!writer.open(path, kRate)) return {};
  qx_tools::RecordingOptions options;
  options.seconds = seconds;
  options.frame_interval = 60;
  bool ok = true;
  std::uint64_t next_flush = kRate;
  const std::uint64_t end =
      qx_tools::generate_recording(options, [&](std::uint64_t time, std::uint8_t level) {
        for (; live && next_flush <= time; next_flush += kRate) ok = ok && writer.flush(next_flush);
        ok = ok && writer.change(time, level);
      });
  for (; live && next_flush <= end; next_flush += kRate) ok = ok && writer.flush(next_flush);
  if (!writer.close(end) || !ok) {
    std::remove(path.c_str());
    return {};
  }
  return path;
}

// Reads every change of the session in a child; its peak resident size in kB, or -1.
long replay_peak_kb(const std::string& path, std::uint64_t& changes) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string error;
    auto line = lines::open_sr(path, error);
    std::uint64_t count = 0;
    lines::LineEvent event;
    while (line != nullptr && line->next(event) == lines::LineStatus::change) ++count;
    const bool ended = line != nullptr && line->next(event) == lines::LineStatus::end;
    const bool sent = ::write(pipe_fds[1], &count, sizeof count) == sizeof count;
    _exit(ended && sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  if (child < 0 || ::read(pipe_fds[0], &changes, sizeof changes) != sizeof changes) changes = 0;
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

void replay_memory(benchmark::State& state, int seconds, Flushing flushing) {
  if (!lines::sigrok_available()) {
    state.SkipWithError("built without libsigrok");
    return;
  }
  const std::string path = session(seconds, flushing);
  if (path.empty()) {
    state.SkipWithError("cannot write the session");
    return;
  }
  long peak = 0;
  std::uint64_t changes = 0;
  for (auto _ : state) {
    peak = replay_peak_kb(path, changes);
    if (peak < 0) {
      state.SkipWithError("the session does not replay");
      return;
    }
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
  state.counters["changes"] = static_cast<double>(changes);
}

void BM_ReplayMemoryHour(benchmark::State& state) {
  replay_memory(state, 3600, Flushing::at_close);
}
BENCHMARK(BM_ReplayMemoryHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_ReplayMemoryDay(benchmark::State& state) {
  replay_memory(state, 86400, Flushing::at_close);
}
BENCHMARK(BM_ReplayMemoryDay)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_ReplayMemoryHourLive(benchmark::State& state) {
  replay_memory(state, 3600, Flushing::every_second);
}
BENCHMARK(BM_ReplayMemoryHourLive)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_ReplayMemoryDayLive(benchmark::State& state) {
  replay_memory(state, 86400, Flushing::every_second);
}
BENCHMARK(BM_ReplayMemoryDayLive)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
