// Replay speed: emulated seconds per wall second for recordings of 1 minute, 10 minutes and
// 1 hour (written by the recording generator into /tmp when missing), with skipping of
// repeated polling on, and for the minute with it off; the minute and the hour also as sigrok
// session files at 1 MHz (written the same way, through libsigrok), side by side with the
// VCDs; the polling of a frame with its timer interrupts alone; and, when sigrok-cli is
// installed, its timing decoder on the same files.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "bench/fast_tick.h"
#include "hw/dos.h"
#include "hw/lpt.h"
#include "hw/qx_tmr.h"
#include "hw/timer.h"
#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/sr_source.h"
#include "lines/sigrok/sr_writer.h"
#include "lines/vcd/vcd_source.h"
#include "lines/vcd/vcd_writer.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "pc/pc.h"
#include "tools/gen_recording.h"

namespace {

class NullConsole final : public pc::ConsoleSink {
 public:
  void write(const std::uint8_t*, std::size_t count) override { m_bytes += count; }
  std::size_t m_bytes = 0;
};

enum class Format { vcd, session };

std::string recording_path(int seconds, Format format) {
  return "/tmp/qx_replay_bench_" + std::to_string(seconds) +
         (format == Format::vcd ? "s.vcd" : "s.sr");
}

// The generated recording of `seconds` through `writer` (in us, or 1 MHz samples).
template <typename Writer, typename Open>
bool write_recording(int seconds, Writer& writer, Open open) {
  qx_tools::RecordingOptions options;
  options.seconds = seconds;
  if (!open()) return false;
  bool ok = true;
  const std::uint64_t end = qx_tools::generate_recording(
      options,
      [&](std::uint64_t time, std::uint8_t level) { ok = ok && writer.change(time, level); });
  return writer.close(end) && ok;
}

// The recording of `seconds`, written when missing; empty when it cannot be written.
std::string recording(int seconds, Format format = Format::vcd) {
  const std::string path = recording_path(seconds, format);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return path;
  bool written = false;
  if (format == Format::vcd) {
    lines::VcdWriter writer;
    written = write_recording(seconds, writer, [&] {
      return writer.open(path, lines::TimeBase{1, 1'000'000});
    });
  } else {
    lines::SrWriter writer;
    written = write_recording(seconds, writer, [&] { return writer.open(path, 1'000'000); });
  }
  if (!written) {
    std::remove(path.c_str());
    return {};
  }
  return path;
}

// How a replay treats the program's polling passes that repeat: runs every one, or jumps over
// them.
enum class Polling { every_pass, skip_repeats };

// qx_read on the recording, as the launcher runs it (ESC a second after the end).
void replay(benchmark::State& state, int seconds, Polling polling, Format format = Format::vcd) {
  if (format == Format::session && !lines::sigrok_available()) {
    state.SkipWithError("built without libsigrok");
    return;
  }
  const std::string path = recording(seconds, format);
  if (path.empty()) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  const std::string out = "/tmp/qx_replay_bench_out.txt";
  double emulated = 0;
  pc::SkipStats stats;
  for (auto _ : state) {
    std::string error;
    auto line = format == Format::vcd ? lines::open_vcd(path, error) : lines::open_sr(path, error);
    if (line == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    pc::PcConfig config;
    config.skip_repeats = polling == Polling::skip_repeats;
    app::Run run({config, line.get(), {}});
    NullConsole console;
    pc::DosServices dos_services(console);
    run.program(dos_services, {out});
    emulated = static_cast<double>(run.pc().now()) / static_cast<double>(pc::kUnitsPerSecond);
    stats = run.pc().skip_stats();
  }
  std::remove(out.c_str());
  state.counters["emulated_s"] = emulated;
  state.counters["emulated_s_per_s"] = benchmark::Counter(
      emulated * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["jumps"] = static_cast<double>(stats.jumps);
}

void BM_ReplayMinute(benchmark::State& state) {
  replay(state, 60, Polling::skip_repeats);
}
BENCHMARK(BM_ReplayMinute)->Unit(benchmark::kMillisecond)->UseRealTime();
// The session is read on threads of its own: timed by the wall clock, as the VCD beside it.
void BM_ReplayMinuteSession(benchmark::State& state) {
  replay(state, 60, Polling::skip_repeats, Format::session);
}
BENCHMARK(BM_ReplayMinuteSession)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ReplayTenMinutes(benchmark::State& state) {
  replay(state, 600, Polling::skip_repeats);
}
BENCHMARK(BM_ReplayTenMinutes)->Unit(benchmark::kMillisecond);
void BM_ReplayHour(benchmark::State& state) {
  replay(state, 3600, Polling::skip_repeats);
}
BENCHMARK(BM_ReplayHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_ReplayHourSession(benchmark::State& state) {
  replay(state, 3600, Polling::skip_repeats, Format::session);
}
BENCHMARK(BM_ReplayHourSession)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_ReplayMinuteFullPolling(benchmark::State& state) {
  replay(state, 60, Polling::every_pass);
}
BENCHMARK(BM_ReplayMinuteFullPolling)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reads of one long low run with the fast tick: a jump and a timer interrupt every 19.28 us.
void BM_FramePollingPerInterrupt(benchmark::State& state) {
  pc::PcConfig config;
  config.skip_repeats = state.range(0) != 0;
  pc::Pc machine(config);
  pc::install_pc(&machine);
  std::uint64_t interrupts = 0;
  {
    volatile std::uint16_t timeCnt = 0;
    FastTick tick(timeCnt);
    for (auto _ : state) {
      // As the capture loop measures a run: read, compare, look at the counter.
      timeCnt = 0;
      while (timeCnt < 1000)
        benchmark::DoNotOptimize(ReadSignal(pc::port(pc::Port::lpt1_base_default)));
      interrupts += 1000;
    }
  }
  pc::install_pc(nullptr);
  state.counters["interrupts_per_s"] =
      benchmark::Counter(static_cast<double>(interrupts), benchmark::Counter::kIsRate);
  state.counters["emulated_s_per_s"] = benchmark::Counter(
      static_cast<double>(machine.now()) / static_cast<double>(pc::kUnitsPerSecond),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramePollingPerInterrupt)->Arg(1)->Arg(0);

// sigrok-cli's timing decoder on the same recording, when it is installed (a child process:
// timed by the wall clock).
void sigrok_timing(benchmark::State& state, int seconds) {
  if (std::system("command -v sigrok-cli > /dev/null 2>&1") != 0) {
    state.SkipWithError("sigrok-cli is not installed");
    return;
  }
  const std::string path = recording(seconds);
  const std::string command =
      "sigrok-cli -I vcd -i " + path + " -P timing:data=TXD > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sigrok-cli failed");
      return;
    }
  }
  state.counters["emulated_s_per_s"] =
      benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
void BM_SigrokTimingMinute(benchmark::State& state) {
  sigrok_timing(state, 60);
}
BENCHMARK(BM_SigrokTimingMinute)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_SigrokTimingHour(benchmark::State& state) {
  sigrok_timing(state, 3600);
}
BENCHMARK(BM_SigrokTimingHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
