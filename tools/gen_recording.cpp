// qx_gen_recording: writes a made-up recording of a handset's line as a VCD at 1 MHz.
//
//   qx_gen_recording [--seconds N] [--seed N] [--frame-interval S] [--glitches F]
//                    [--unknown F] [--faults F] [--too-many-runs F] [--run-jitter F]
//                    [--stuck-low] OUT.vcd
//
// A frame about every S seconds (0.1). Shares (F) are of frames, 0..1. The same options give
// the same file.
#include "tools/gen_recording.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lines/vcd_writer.h"

namespace {

int usage() {
  std::fputs(
      "usage: qx_gen_recording [--seconds N] [--seed N] [--frame-interval S] [--glitches F]\n"
      "                        [--unknown F] [--faults F] [--too-many-runs F] [--run-jitter F]\n"
      "                        [--stuck-low] OUT.vcd\n",
      stderr);
  return 2;
}

bool number(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == 0 && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  qx_tools::RecordingOptions options;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stuck-low") {
      options.end_stuck_low = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) {
      if (!path.empty()) return usage();
      path = arg;
      continue;
    }
    double value = 0;
    if (i + 1 >= argc || !number(argv[i + 1], value)) return usage();
    ++i;
    if (arg == "--seconds") {
      options.seconds = value;
    } else if (arg == "--seed") {
      options.seed = static_cast<std::uint64_t>(value);
    } else if (arg == "--frame-interval" && value >= 0.05) {
      options.frame_interval = value;
    } else if (arg == "--glitches") {
      options.glitches = value;
    } else if (arg == "--unknown") {
      options.unknown = value;
    } else if (arg == "--faults") {
      options.faults = value;
    } else if (arg == "--too-many-runs") {
      options.too_many_runs = value;
    } else if (arg == "--run-jitter") {
      options.run_jitter = value;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  lines::VcdWriter writer;
  if (!writer.open(path, lines::TimeBase{1, 1'000'000})) {
    std::fprintf(stderr, "qx_gen_recording: %s\n", writer.error().c_str());
    return 1;
  }
  bool ok = true;
  const std::uint64_t end = qx_tools::generate_recording(
      options,
      [&](std::uint64_t time, std::uint8_t level) { ok = ok && writer.change(time, level); });
  if (!ok || !writer.close(end)) {
    std::fprintf(stderr, "qx_gen_recording: %s\n", writer.error().c_str());
    return 1;
  }
  return 0;
}
