// qx_gen_recording: writes a made-up recording of a handset's line as a VCD at 1 MHz.
//
//   qx_gen_recording [--seconds N | --keys KEYS] [--table PATH] [--seed N]
//                    [--frame-interval S] [--glitches F] [--unknown F] [--faults F]
//                    [--too-many-runs F] [--run-jitter F] [--unit-scale S] [--stuck-low]
//                    OUT.vcd
//   qx_gen_recording --help | --version
//
// A frame about every S seconds (0.1). Shares (F) are of frames, 0..1. The keys are the
// handset's, or a key table's (--table); random, or KEYS in order. The same options give the
// same file.
#include "tools/gen_recording.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lines/handset/table_file.h"
#include "lines/unicode_text.h"
#include "lines/vcd/vcd_writer.h"
#include "tools/command_line.h"

namespace {

constexpr int kStatusFailed = 1;
constexpr const char* kProgram = "qx_gen_recording";

constexpr char kUsage[] =
    "usage: qx_gen_recording [--seconds N | --keys KEYS] [--table PATH]\n"
    "                        [--seed N] [--frame-interval S] [--glitches F]\n"
    "                        [--unknown F] [--faults F] [--too-many-runs F]\n"
    "                        [--run-jitter F] [--unit-scale S] [--stuck-low] OUT.vcd\n"
    "       qx_gen_recording --help | --version\n"
    "Writes a made-up recording of a handset's line, a VCD at 1 MHz; the same\n"
    "options give the same file. F is a share from 0 to 1: of the frames, or of\n"
    "each run's length for --run-jitter.\n"
    "  --seconds N         random keys for N seconds, below 150000000 (60)\n"
    "  --keys KEYS         the keys KEYS in order (0123...), then the end\n"
    "  --table PATH        the keys of a key table file (man qx-table)\n"
    "  --seed N            the seed of its randomness, a whole number (1)\n"
    "  --frame-interval S  a frame about every S seconds, 0.05 to 1000000 (0.1)\n"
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

constexpr char kVersion[] = "qx_gen_recording " QX_VERSION "\n";

// The options that take a number: its range, and what the number is, for the error.
struct NumberOption {
  const char* name;
  double low;
  double high;
  bool above_low;   // the low end itself is out
  bool below_high;  // and the high end
  const char* what;
  double qx_tools::RecordingOptions::*field;
};

// The emulated PC's clock ends at 150000000 s: a recording that reaches it could not be
// replayed (its last time stamp would be the clock's end).
constexpr NumberOption kNumbers[] = {
    {"--seconds", 0, 150'000'000, true, true,
     "a length in seconds, more than 0 and below 150000000", &qx_tools::RecordingOptions::seconds},
    {"--frame-interval", 0.05, 1'000'000, false, false, "seconds from 0.05 to 1000000",
     &qx_tools::RecordingOptions::frame_interval},
    {"--glitches", 0, 1, false, false, "a share from 0 to 1",
     &qx_tools::RecordingOptions::glitches},
    {"--unknown", 0, 1, false, false, "a share from 0 to 1", &qx_tools::RecordingOptions::unknown},
    {"--faults", 0, 1, false, false, "a share from 0 to 1", &qx_tools::RecordingOptions::faults},
    {"--too-many-runs", 0, 1, false, false, "a share from 0 to 1",
     &qx_tools::RecordingOptions::too_many_runs},
    {"--run-jitter", 0, 1, false, false, "a share from 0 to 1",
     &qx_tools::RecordingOptions::run_jitter},
    {"--unit-scale", 0.5, 2, false, false, "a scale from 0.5 to 2",
     &qx_tools::RecordingOptions::unit_scale},
};

int refuse(const std::string& what, const std::string& option = {}) {
  return qx_tools::refuse(kProgram, kUsage, what, option);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::fputs(kUsage, stderr);
    return qx_tools::kStatusUsage;
  }
  qx_tools::RecordingOptions options;
  std::string path;
  std::string table_path;
  std::string keys;
  bool seconds = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return qx_tools::answer(kProgram, kUsage);
    if (arg == "--version") return qx_tools::answer(kProgram, kVersion);
    if (arg == "--stuck-low") {
      options.end_stuck_low = true;
      continue;
    }
    if (arg == "--table" || arg == "--keys") {
      if (i + 1 >= argc || argv[i + 1][0] == 0) return refuse(arg + " needs a value", arg);
      (arg == "--table" ? table_path : keys) = argv[++i];
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) {
      if (!path.empty()) {
        return refuse(qx_tools::shown(path) + " and " + qx_tools::shown(arg) +
                      ": one OUT.vcd only");
      }
      path = arg;
      continue;
    }
    const bool seed = arg == "--seed";
    const NumberOption* number = nullptr;
    for (const NumberOption& option : kNumbers) {
      if (arg == option.name) number = &option;
    }
    if (!seed && number == nullptr) {
      return refuse("unknown option " + qx_tools::shown(arg) +
                    " (qx_gen_recording --help lists them)");
    }
    if (i + 1 >= argc) return refuse(arg + " needs a value", arg);
    const char* text = argv[++i];
    if (seed) {
      unsigned long long value = 0;
      if (!qx_tools::whole_number(text, UINT64_MAX, value)) {
        return refuse(arg + " " + qx_tools::shown(text) +
                          ": not a whole number from 0 to 18446744073709551615" +
                          qx_tools::decimal_hint(text),
                      arg);
      }
      options.seed = value;
      continue;
    }
    double value = 0;
    if (!qx_tools::number_between(text, number->low, number->high, value) ||
        (number->above_low && value == number->low) ||
        (number->below_high && value == number->high)) {
      return refuse(arg + " " + qx_tools::shown(text) + ": not " + number->what +
                        qx_tools::decimal_hint(text),
                    arg);
    }
    options.*(number->field) = value;
    seconds = seconds || arg == "--seconds";
  }
  if (path.empty()) {
    return refuse("no OUT.vcd to write (usage: qx_gen_recording [OPTION...] OUT.vcd)");
  }
  // A name that says a session would be a VCD that sr: refuses.
  if (path.size() > 3 && (path.ends_with(".sr") || path.ends_with(".SR") || path.ends_with(".Sr") ||
                          path.ends_with(".sR"))) {
    return refuse(qx_tools::shown(path) +
                  ": qx_gen_recording writes a VCD: name it OUT.vcd (for a session, replay the "
                  "VCD with QX_RECORD=OUT.sr)");
  }
  if (seconds && !keys.empty()) {
    return refuse("--seconds and --keys: one or the other (the keys say how long)", "--keys");
  }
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
      return refuse("--keys: no key " + qx_tools::shown(key) + " (position " +
                    std::to_string(position) + ") in " +
                    (table_path.empty() ? "the handset's code" : table_path));
    }
    options.keys.push_back(static_cast<std::size_t>(found - shown.begin()));
    at += length == 0 ? 1 : length;
  }

  // A recording past the size limit (ulimit -f) is a write that fails, not a death.
  std::signal(SIGXFSZ, SIG_IGN);
  lines::VcdWriter writer;
  if (!writer.open(path, lines::TimeBase{1, 1'000'000})) {
    std::fprintf(stderr, "qx_gen_recording: %s\n", qx_tools::printable(writer.error()).c_str());
    return kStatusFailed;
  }
  bool ok = true;
  const std::uint64_t end = qx_tools::generate_recording(
      options,
      [&](std::uint64_t time, std::uint8_t level) { ok = ok && writer.change(time, level); });
  if (!ok || !writer.close(end)) {
    std::fprintf(stderr, "qx_gen_recording: %s\n", qx_tools::printable(writer.error()).c_str());
    return kStatusFailed;
  }
  return 0;
}
