// Live capture's latency on the rig: the time from a frame's end to its key on qx_read's
// screen, with the host idle and with a busy loop on every core.
//
// The benchmark is the generator itself (a shared-memory line written as qx_linegen writes
// it, each change stamped with the time it is scheduled for and the horizon following host
// time), so it knows when each frame ended: its last change plus the 401 ticks of high level
// (7.73 ms) after which the program counts it ended. qx_read (next to this program) reads the
// line; each byte of its screen is stamped as it arrives on a pipe.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/rig_player.h"
#include "lines/rig/shared_line.h"

namespace {

using qx_bench::now_ns;
using qx_bench::percentile;

constexpr int kFrames = 60;
constexpr std::int64_t kFrameEvery = 120'000'000;  // ns between frame starts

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
  const std::string program = qx_bench::program_beside("qx_read");
  const std::string out = "/tmp/qx_latency_out_" + std::to_string(getpid()) + ".txt";
  const pid_t reader = qx_bench::spawn(
      program, {out}, {"QX_LINE=shm:" + path, "QX_CONSOLE=cp866", "QX_REALTIME=off"}, keyboard[0],
      screen[1]);
  if (reader < 0) {
    result.error = "cannot run " + program;
    return result;
  }
  close(screen[1]);
  close(keyboard[0]);

  // Each byte of the screen as it comes.
  std::vector<std::pair<std::int64_t, char>> shown;
  std::thread watcher([&shown, fd = screen[0]] {
    char byte = 0;
    while (read(fd, &byte, 1) == 1) shown.emplace_back(now_ns(), byte);
  });

  std::vector<std::int64_t> ends;
  {
    qx_bench::BusyCores cores(host == Host::busy);
    ends = qx_bench::play_keys(*line, kFrames, kFrameEvery);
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
