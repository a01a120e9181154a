// Opening a VCD with a large header: the time it takes and the most memory it holds at once,
// against the header's own size, for deep and for wide hierarchies.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "lines/vcd/vcd_source.h"

namespace {

// The bytes this program holds on its heap, and the most it has held since the last reset.
std::size_t g_held = 0;
std::size_t g_peak = 0;

void* counted(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  g_held += malloc_usable_size(block);
  if (g_held > g_peak) g_peak = g_held;
  return block;
}

void uncounted(void* block) {
  if (block == nullptr) return;
  g_held -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return counted(std::malloc(size));
}
void* operator new[](std::size_t size) {
  return counted(std::malloc(size));
}
void operator delete(void* block) noexcept {
  uncounted(block);
}
void operator delete[](void* block) noexcept {
  uncounted(block);
}
void operator delete(void* block, std::size_t) noexcept {
  uncounted(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  uncounted(block);
}

namespace {

// How a header's scopes stand: one inside the other, or side by side.
enum class Scopes { nested, side_by_side };

// `depth` scopes, standing as `scopes` says, with `per_scope` 1-bit signals in each.
std::string header(int depth, int per_scope, Scopes scopes) {
  std::string text = "$timescale 1 us $end\n";
  int id = 0;
  for (int level = 0; level < depth; ++level) {
    text += "$scope module unit_" + std::to_string(level) + " $end\n";
    for (int i = 0; i < per_scope; ++i) {
      text += "$var wire 1 s" + std::to_string(id++) + " signal_" + std::to_string(i) + " $end\n";
    }
    if (scopes == Scopes::side_by_side) text += "$upscope $end\n";
  }
  text += "$var wire 1 ! TXD $end\n$enddefinitions $end\n#0 0!\n#10\n";
  return text;
}

void open_header(benchmark::State& state, Scopes scopes, const char* signal) {
  const std::string text =
      header(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), scopes);
  const std::string path = "/tmp/qx_vcd_header_bench.vcd";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  std::fclose(file);
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = g_held;
    g_peak = g_held;
    std::string error;
    auto source = lines::open_vcd(path + signal, error);
    if (source == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    peak = g_peak - before;
    benchmark::DoNotOptimize(source);
  }
  state.counters["header_bytes"] = static_cast<double>(text.size());
  state.counters["peak_bytes"] = static_cast<double>(peak);
  std::remove(path.c_str());
}

void BM_OpenNestedHeader(benchmark::State& state) {
  open_header(state, Scopes::nested, "#TXD");
}
BENCHMARK(BM_OpenNestedHeader)->Args({1000, 10})->Args({1000, 100})->Unit(benchmark::kMillisecond);

// Unnamed, the other signals are kept to be watched.
void BM_OpenNestedHeaderUnnamed(benchmark::State& state) {
  open_header(state, Scopes::nested, "");
}
BENCHMARK(BM_OpenNestedHeaderUnnamed)->Args({1000, 10})->Unit(benchmark::kMillisecond);

void BM_OpenWideHeader(benchmark::State& state) {
  open_header(state, Scopes::side_by_side, "#TXD");
}
BENCHMARK(BM_OpenWideHeader)->Args({100'000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
