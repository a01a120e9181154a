// The cost of writing a session file (.sr) at 1 MHz: the CPU time, the bytes handed to the
// kernel (wchar) and those it counted as written to the disk (write_bytes, from
// /proc/self/io), beside the file's own size, for a generated line of a minute and an hour
// (keys about every 100 ms), as a replay records it (chunks as they fill) and as a live line
// does (a chunk every second); and a day of a quiet line (a key about every 10 s), live.
// The cost is linear in the length: the hour costs some sixty minutes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/sr_writer.h"
#include "tools/gen_recording.h"

namespace {

struct Io {
  double wchar = 0;
  double write_bytes = 0;
};

Io io_now() {
  Io io;
  std::ifstream in("/proc/self/io");
  std::string key;
  double value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") io.wchar = value;
    if (key == "write_bytes:") io.write_bytes = value;
  }
  return io;
}

constexpr std::uint64_t kRate = 1'000'000;

// How the session is written: at once, as a recording is, or flushed every second, as a live
// line's is.
enum class Flushing { at_close, every_second };

void write_session(benchmark::State& state, double seconds, Flushing flushing,
                   double frame_interval) {
  const bool live = flushing == Flushing::every_second;
  if (!lines::sigrok_available()) {
    state.SkipWithError("built without libsigrok");
    return;
  }
  const std::string path = "/tmp/qx_sr_writer_bench.sr";
  qx_tools::RecordingOptions options;
  options.seconds = seconds;
  options.frame_interval = frame_interval;
  Io used;
  double file_bytes = 0;
  for (auto _ : state) {
    const Io before = io_now();
    lines::SrWriter writer;
    if (!writer.open(path, kRate)) {
      state.SkipWithError(writer.error().c_str());
      return;
    }
    bool ok = true;
    std::uint64_t next_flush = kRate;
    const std::uint64_t end =
        qx_tools::generate_recording(options, [&](std::uint64_t time, std::uint8_t level) {
          // A live line's recording goes to its file every second.
          for (; live && next_flush <= time; next_flush += kRate) {
            ok = ok && writer.flush(next_flush);
          }
          ok = ok && writer.change(time, level);
        });
    for (; live && next_flush <= end; next_flush += kRate) ok = ok && writer.flush(next_flush);
    if (!writer.close(end) || !ok) {
      state.SkipWithError(writer.error().c_str());
      return;
    }
    const Io after = io_now();
    used.wchar += after.wchar - before.wchar;
    used.write_bytes += after.write_bytes - before.write_bytes;
    struct stat info {};
    ::stat(path.c_str(), &info);
    file_bytes = static_cast<double>(info.st_size);
  }
  std::remove(path.c_str());
  const auto runs = static_cast<double>(state.iterations());
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["wchar_MB"] = used.wchar / runs / 1e6;
  state.counters["write_bytes_MB"] = used.write_bytes / runs / 1e6;
  state.counters["written_per_file"] = used.wchar / runs / file_bytes;
}

void BM_WriteSessionMinute(benchmark::State& state) {
  write_session(state, 60, Flushing::at_close, 0.1);
}
BENCHMARK(BM_WriteSessionMinute)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_WriteSessionMinuteLive(benchmark::State& state) {
  write_session(state, 60, Flushing::every_second, 0.1);
}
BENCHMARK(BM_WriteSessionMinuteLive)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_WriteSessionHour(benchmark::State& state) {
  write_session(state, 3600, Flushing::at_close, 0.1);
}
BENCHMARK(BM_WriteSessionHour)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_WriteSessionHourLive(benchmark::State& state) {
  write_session(state, 3600, Flushing::every_second, 0.1);
}
BENCHMARK(BM_WriteSessionHourLive)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_WriteSessionQuietDayLive(benchmark::State& state) {
  write_session(state, 86400, Flushing::every_second, 10);
}
BENCHMARK(BM_WriteSessionQuietDayLive)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
