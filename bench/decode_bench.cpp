// Frame decoding's cost per frame: a key found early, a key found last, and the worst frame,
// eleven runs that match nothing and are written out as milliseconds.
#include <benchmark/benchmark.h>

#include <vector>

#include "decode/decode.h"
#include "pc/console.h"
#include "pc/dos_services.h"

namespace {

class NullConsole final : public pc::ConsoleSink {
 public:
  // Whatever is printed is dropped, so no terminal or pipe adds its cost to the timings.
  void write(const std::uint8_t*, std::size_t) override {}
};

// The table and buffers are set up once, outside the timed loop. `runs` must fit in the kRunSlots
// entries of symTimes; slots past its end stay 0.
void decode_frames(benchmark::State& state, std::vector<uint16_t> runs) {
  NullConsole console;
  pc::DosServices dos_services(console);
  pc::install_dos_services(&dos_services);
  symbol sArray[kTableEntries];
  BuildTable(sArray);
  std::vector<uint8_t> storage(60000, 0);
  TextBuffer text = {storage.data(), 0, 60000};
  uint16_t symTimes[kRunSlots] = {};
  for (size_t n = 0; n < runs.size(); n++) symTimes[n] = runs[n];
  char String[128];
  for (auto _ : state) {
    // Without this reset, text added by one pass would still count in the next, and the passes
    // would not start alike.
    text.bufCnt = 0;
    benchmark::DoNotOptimize(DecodeFrame(sArray, symTimes, (uint8_t)runs.size(), &text, String));
  }
  // Uninstalled while dos_services, a local, still exists, so no pointer to it is left behind.
  pc::install_dos_services(nullptr);
}

void BM_DecodeFirstKey(benchmark::State& state) {
  decode_frames(state, {166, 41, 41, 83, 41});
}
void BM_DecodeLastKey(benchmark::State& state) {
  decode_frames(state, {41, 41, 300, 112, 171});
}
void BM_DecodeElevenUnknownRuns(benchmark::State& state) {
  // 65535 is the largest value a uint16_t run can hold.
  decode_frames(state, std::vector<uint16_t>(11, 65535));
}

void BM_Fcvt(benchmark::State& state) {
  int decpt;
  int sign;
  float value = 1310.7f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qx_fcvt(value, 2, &decpt, &sign));
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_DecodeFirstKey);
BENCHMARK(BM_DecodeLastKey);
BENCHMARK(BM_DecodeElevenUnknownRuns);
BENCHMARK(BM_Fcvt);
BENCHMARK_MAIN();
