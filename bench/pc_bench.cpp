// Emulated port reads per second: the status port polled as the capture loop polls it, with
// nothing else due, with the fast tick and its handler running, and with a line that changes;
// and the timer writes the program makes between frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/fast_tick.h"
#include "hw/dos.h"
#include "hw/lpt.h"
#include "hw/qx_tmr.h"
#include "hw/timer.h"
#include "lines/line_source.h"
#include "pc/pc.h"

namespace {

constexpr int kBatch = 1000;
constexpr std::uint16_t kLpt = pc::port(pc::Port::lpt1_base_default);

// A line that changes every `half_period_us` microseconds, for ever.
class SquareWave final : public lines::LineSource {
 public:
  explicit SquareWave(std::uint64_t half_period_us) : m_half(half_period_us) {}
  lines::TimeBase time_base() const override { return lines::TimeBase{1, 1'000'000}; }
  lines::LineStatus next(lines::LineEvent& event) override {
    m_time += m_half;
    m_level ^= 1;
    event = lines::LineEvent{m_time, m_level};
    return lines::LineStatus::change;
  }
  const std::string& error() const override { return m_error; }

 private:
  std::uint64_t m_half;
  std::uint64_t m_time = 0;
  std::uint8_t m_level = 1;
  std::string m_error;
};

// Reads through ReadSignal, as the capture loop makes them.
void poll(benchmark::State& state, pc::Pc& machine) {
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(ReadSignal(kLpt));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["emulated_s"] =
      static_cast<double>(machine.now()) / static_cast<double>(pc::kUnitsPerSecond);
}

// The port read alone: inportb of the status port, with the slow BIOS tick only.
void BM_InportbSlowTick(benchmark::State& state) {
  pc::Pc machine;
  pc::install_pc(&machine);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(inportb(pc::lpt_status_port(kLpt)));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pc::install_pc(nullptr);
}
BENCHMARK(BM_InportbSlowTick);

// The slow BIOS tick only: nearly every read is the quiet case.
void BM_StatusReadSlowTick(benchmark::State& state) {
  pc::Pc machine;
  pc::install_pc(&machine);
  poll(state, machine);
  pc::install_pc(nullptr);
}
BENCHMARK(BM_StatusReadSlowTick);

// Polls with the fast tick and the tick handler in place, as while a frame is measured.
void poll_at_fast_tick(benchmark::State& state, pc::Pc& machine) {
  pc::install_pc(&machine);
  {
    volatile std::uint16_t timeCnt = 0;
    FastTick tick(timeCnt);
    poll(state, machine);
  }
  pc::install_pc(nullptr);
}

// As while a frame is measured: the fast tick with its handler, an interrupt every ~19 reads.
void BM_StatusReadFastTick(benchmark::State& state) {
  pc::Pc machine;
  poll_at_fast_tick(state, machine);
}
BENCHMARK(BM_StatusReadFastTick);

// The fast tick and a line changing every 0.834 ms, one key code unit.
void BM_StatusReadFastTickChangingLine(benchmark::State& state) {
  pc::Pc machine;
  SquareWave line(834);
  machine.connect_line(&line);
  poll_at_fast_tick(state, machine);
}
BENCHMARK(BM_StatusReadFastTickChangingLine);

// The program's timer writes between frames, RestoreTimer's and SetTimer's, each an access in
// full as a replay makes it (the chip written at its time, the clock moved on, the poll
// skipper shown the call, what falls due done): per access. (Under callgrind,
// --toggle-collect='*BM_TimerWrites*' counts its instructions.)
void BM_TimerWrites(benchmark::State& state) {
  pc::PcConfig config;
  config.skip_repeats = true;
  pc::Pc machine(config);
  pc::install_pc(&machine);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      RestoreTimer();
      // As between frames: the program asks for a key, which the skipper sees.
      benchmark::DoNotOptimize(kbhit());
      SetTimer();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch * 6);
  pc::install_pc(nullptr);
}
BENCHMARK(BM_TimerWrites);

}  // namespace

BENCHMARK_MAIN();
