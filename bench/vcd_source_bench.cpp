// Reading and writing long recordings of the line: an hour of keys as a VCD file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lines/handset/handset_source.h"
#include "lines/vcd/vcd_source.h"
#include "lines/vcd/vcd_writer.h"

namespace {

// More keys than fit in `seconds` (a frame and the idle after it take at least 50 ms).
std::string keys_for(int seconds) {
  const std::string cycle = "0123456789*#";
  std::string keys;
  // At 50 ms or more a key, at most 20 fit in a second, so an hour asks for 72,000; frame 12 wraps
  // round to '0' again.
  for (int frame = 0; frame < seconds * 20; ++frame) keys += cycle[frame % cycle.size()];
  return keys;
}

// `seconds` of the handset's line, in ns.
std::vector<lines::LineEvent> handset_line(int seconds) {
  std::string error;
  auto handset = lines::make_handset(keys_for(seconds), error);
  std::vector<lines::LineEvent> events;
  // Widened before the multiplication: 3600 * 1'000'000'000 is 3.6e12, far beyond a 32-bit int.
  const std::uint64_t end = static_cast<std::uint64_t>(seconds) * 1'000'000'000;
  lines::LineEvent event;
  // The surplus keys make the time limit end the loop, not the supply of keys. The first change at
  // or after `end` is dropped, and a null handset gives an empty line.
  while (handset != nullptr && handset->next(event) == lines::LineStatus::change &&
         event.time < end) {
    events.push_back(event);
  }
  return events;
}

bool write_recording(const std::string& path, const std::vector<lines::LineEvent>& events,
                     int seconds) {
  lines::VcdWriter writer;
  if (!writer.open(path, lines::TimeBase{1, 1'000'000'000})) return false;
  for (const lines::LineEvent& event : events) {
    if (!writer.change(event.time, event.level)) return false;
  }
  // Every event lies before this time, so the recording closes after its last change and spans the
  // full length.
  return writer.close(static_cast<std::uint64_t>(seconds) * 1'000'000'000);
}

// Both benchmarks use this one path, so each writes its own file and removes it when done.
const std::string kHourPath = "/tmp/qx_vcd_bench_hour.vcd";

void BM_ReadHourRecording(benchmark::State& state) {
  // Made and written before the timed loop, which then measures only opening and reading.
  const std::vector<lines::LineEvent> line = handset_line(3600);
  if (!write_recording(kHourPath, line, 3600)) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  std::size_t changes = 0;
  for (auto _ : state) {
    std::string error;
    auto source = lines::open_vcd(kHourPath, error);
    if (source == nullptr) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Counted afresh each pass, so the check after the loop compares a single reading with the
    // line.
    changes = 0;
    lines::LineEvent event;
    while (source->next(event) == lines::LineStatus::change) ++changes;
    benchmark::DoNotOptimize(event);
  }
  if (changes != line.size()) state.SkipWithError("read back a different number of changes");
  state.counters["changes"] = static_cast<double>(changes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * changes));
  std::remove(kHourPath.c_str());
}
BENCHMARK(BM_ReadHourRecording)->Unit(benchmark::kMillisecond);

void BM_WriteHourRecording(benchmark::State& state) {
  const std::vector<lines::LineEvent> line = handset_line(3600);
  for (auto _ : state) {
    if (!write_recording(kHourPath, line, 3600)) {
      state.SkipWithError("cannot write the recording");
      // Leaves the loop but not the function, so a partly written file is still removed below.
      break;
    }
  }
  state.counters["changes"] = static_cast<double>(line.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  std::remove(kHourPath.c_str());
}
BENCHMARK(BM_WriteHourRecording)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
