// qx_gen_recording: writes a made-up recording of a handset's line as a VCD at 1 MHz.
//
//   qx_gen_recording [--seconds N | --keys KEYS] [--table PATH] [--seed N]
//                    [--frame-interval S] [--glitches F] [--unknown F] [--faults F]
//                    [--too-many-runs F] [--run-jitter F] [--unit-scale S] [--stuck-low]
//                    OUT.vcd
//   qx_gen_recording --help
//
// A frame about every S seconds (0.1). Shares (F) are of frames, 0..1. The keys are the
// handset's, or a key table's (--table); random, or KEYS in order. The same options give the
// same file.
#include "tools/gen_recording.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lines/handset/table_file.h"
#include "lines/unicode_text.h"
#include "lines/vcd/vcd_writer.h"

namespace {

constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

constexpr char kUsage[] =
    "usage: qx_gen_recording [--seconds N | --keys KEYS] [--table PATH]\n"
    "                        [--seed N] [--frame-interval S] [--glitches F]\n"
    "                        [--unknown F] [--faults F] [--too-many-runs F]\n"
    "                        [--run-jitter F] [--unit-scale S] [--stuck-low] OUT.vcd\n"
    "       qx_gen_recording --help\n"
    "Writes a made-up recording of a handset's line, a VCD at 1 MHz; the same\n"
    "options give the same file. F is a share of the frames, 0 to 1.\n"
    "  --seconds N         the recording's length (60), keys at random\n"
    "  --keys KEYS         the keys KEYS in order (0123...), then the end\n"
    "  --table PATH        the keys of a key table file (man qx-table)\n"
    "  --seed N            the seed of its randomness (1)\n"
    "  --frame-interval S  a frame about every S seconds, at least 0.05 (0.1)\n"
    "  --glitches F        frames with a glitch (1 to 15 us) in or before them\n"
    "  --unknown F         frames that match no key\n"
    "  --faults F          line faults (low for 10 to 30 ms) in place of frames\n"
    "  --too-many-runs F   frames of 13 runs\n"
    "  --run-jitter F      each run's length varies by up to this share (0.02)\n"
    "  --unit-scale S      every run S times its length, 0.5 to 2: a handset whose\n"
    "                      clock runs slow (1.02: 2 % slow) or fast (below 1)\n"
    "  --stuck-low         the line falls after the last frame and stays low\n"
    "Exit status: 0 written, 1 the file cannot be written, 2 a bad command line\n"
    "or table.\n"
    "More: man qx_gen_recording\n";

// A bad command line: the usage on standard error.
int usage() {
  std::fputs(kUsage, stderr);
  return kStatusUsage;
}

// --help: the usage on standard output.
int help() {
  std::fputs(kUsage, stdout);
  return std::fflush(stdout) == 0 ? 0 : kStatusFailed;
}

// A bad table or key: one line on standard error.
int refuse(const std::string& why) {
  std::fprintf(stderr, "qx_gen_recording: %s\n", why.c_str());
  return kStatusUsage;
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
  std::string table_path;
  std::string keys;
  bool seconds = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return help();
    if (arg == "--stuck-low") {
      options.end_stuck_low = true;
      continue;
    }
    if ((arg == "--table" || arg == "--keys") && i + 1 < argc && argv[i + 1][0] != 0) {
      (arg == "--table" ? table_path : keys) = argv[++i];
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
      seconds = true;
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
    } else if (arg == "--unit-scale" && value >= 0.5 && value <= 2) {
      options.unit_scale = value;
    } else {
      return usage();
    }
  }
  if (path.empty() || (seconds && !keys.empty())) return usage();
  // The keys' names, as the screen shows them: the table's, or the handset's.
  std::vector<std::string> shown;
  if (!table_path.empty()) {
    lines::KeyTable table;
    std::string error;
    if (!lines::read_key_table(table_path, table, error)) return refuse(error);
    for (const lines::TableKey& key : table.keys) {
      std::vector<double> runs;
      for (const double run : key.runs) runs.push_back(run * 1e6);
      options.key_runs_us.push_back(runs);
      shown.push_back(key.shown);
    }
  } else {
    for (const lines::KeyFrame& key : lines::kHandsetKeys) shown.push_back(key.shown);
  }
  for (std::size_t at = 0, position = 1; at < keys.size(); ++position) {
    char32_t code = 0;
    const std::size_t length = lines::decode_utf8(keys, at, code);
    const std::string key = keys.substr(at, length == 0 ? 1 : length);
    const auto found = std::find(shown.begin(), shown.end(), key);
    if (length == 0 || found == shown.end()) {
      return refuse("--keys: no key '" + key + "' (position " + std::to_string(position) + ") in " +
                    (table_path.empty() ? "the handset's code" : table_path));
    }
    options.keys.push_back(static_cast<std::size_t>(found - shown.begin()));
    at += length == 0 ? 1 : length;
  }

  lines::VcdWriter writer;
  if (!writer.open(path, lines::TimeBase{1, 1'000'000})) {
    std::fprintf(stderr, "qx_gen_recording: %s\n", writer.error().c_str());
    return kStatusFailed;
  }
  bool ok = true;
  const std::uint64_t end = qx_tools::generate_recording(
      options,
      [&](std::uint64_t time, std::uint8_t level) { ok = ok && writer.change(time, level); });
  if (!ok || !writer.close(end)) {
    std::fprintf(stderr, "qx_gen_recording: %s\n", writer.error().c_str());
    return kStatusFailed;
  }
  return 0;
}
