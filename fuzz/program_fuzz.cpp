// The whole program on a line the input describes, on a PC that polls every read and on one
// that jumps over polling passes that repeat: the same screen, the same file, the same status,
// and the program ends at the same emulated time. Whatever the line, the file is written.
//
// The input, read in order (past its end every value is its lowest):
//   the machine: LPT1's address and how many printer ports the BIOS counts
//   the line: its time base, its level before the first change, whether it breaks (after
//     which change), idle after its last piece
//   when ESC comes: 1 s after the line's end, or a chosen time after it
//   keys typed at chosen times (up to three)
//   pieces of the line, until the input ends or the line is 2 s long: idle, a key's frame with
//   its runs stretched or its edges moved, runs of any length, a glitch, the line held low
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run.h"
#include "fuzz/byte_reader.h"
#include "fuzz/check.h"
#include "lines/event_list_source.h"
#include "lines/handset/handset_code.h"
#include "lines/line_source.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "pc/key_feed.h"
#include "pc/pc.h"
#include "pc/units.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::escaped;

constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::uint64_t kLongestLineNs = 2'000 * kNsPerMs;

struct Line {
  lines::TimeBase base;
  std::uint8_t initial = 1;
  std::vector<lines::LineEvent> events;  // in ticks of `base`
  std::uint64_t end = 0;
  std::size_t break_after = SIZE_MAX;  // the source fails after this many changes
};

// Adds a piece to `line` (in ns).
void add_piece(qx_fuzz::ByteReader& input, lines::LineBuilder& line) {
  switch (input.choice(6)) {
    case 0:  // idle, up to about 1/3 s
      line.idle(input.in_range(0, 65535) * 5'000);
      break;
    case 1: {  // a key, each run stretched or shrunk by up to 12.7 %
      std::vector<std::uint64_t> runs =
          lines::runs_of(lines::kHandsetKeys[input.choice(lines::kHandsetKeyCount)]);
      for (std::uint64_t& run : runs) {
        const auto stretch = static_cast<std::int64_t>(static_cast<std::int8_t>(input.byte()));
        run = static_cast<std::uint64_t>(static_cast<std::int64_t>(run) +
                                         static_cast<std::int64_t>(run) * stretch / 1000);
      }
      line.frame(runs);
      break;
    }
    case 2: {  // a key, each run longer or shorter by up to 32.8 us
      std::vector<std::uint64_t> runs =
          lines::runs_of(lines::kHandsetKeys[input.choice(lines::kHandsetKeyCount)]);
      for (std::uint64_t& run : runs) {
        run = run + input.in_range(0, 65535) - 32'768;
      }
      line.frame(runs);
      break;
    }
    case 3: {  // 1 to 13 runs of up to 6.5 ms
      std::vector<std::uint64_t> runs(1 + input.choice(13));
      for (std::uint64_t& run : runs) run = input.in_range(1, 65535) * 100;
      line.frame(runs);
      break;
    }
    case 4:  // a glitch of up to 65 us
      line.low(input.in_range(1, 65535)).idle(0);
      break;
    case 5:  // the line held low for up to 2.55 s
      line.low(input.in_range(1, 255) * 10 * kNsPerMs).idle(0);
      break;
  }
}

constexpr lines::TimeBase kBases[] = {
    {1, 1'000'000},           {1, 1'000'000'000},
    {10, 1'000'000'000},      {1, 1'000'000'000'000},
    {100, 1'000'000'000'000}, {1, 1'000'000'000'000'000},
    {1, 24'000'000},          {1, 250'000},
};

std::uint64_t ticks(std::uint64_t ns, const lines::TimeBase& base) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(ns) * base.denominator;
  return static_cast<std::uint64_t>(
      scaled / (static_cast<unsigned __int128>(base.numerator) * 1'000'000'000u));
}

pc::Units units(std::uint64_t ns) {
  return static_cast<pc::Units>(ns) * pc::kUnitsPerMicrosecond / 1000;
}

struct Case {
  pc::PcConfig machine;
  Line line;
  std::vector<pc::ScriptedKey> keys;
};

Case read_case(qx_fuzz::ByteReader& input) {
  Case described;
  static constexpr std::uint16_t kLpt1[] = {0x378, 0x278, 0x3bc};
  described.machine.lpt1_base = kLpt1[input.choice(3)];
  described.machine.printer_ports = static_cast<std::uint8_t>(1 + input.choice(3));
  Line& line = described.line;
  line.base = kBases[input.choice(sizeof kBases / sizeof kBases[0])];
  line.initial = input.flag() ? 0 : 1;
  const bool breaks = input.flag();
  const std::size_t break_choice = input.byte();
  const std::uint64_t trailing_idle = input.in_range(0, 255) * kNsPerMs;
  const std::size_t esc_choice = input.byte();
  // Keys typed within 2.6 s, at any unit of a microsecond.
  for (std::size_t count = input.choice(4); count > 0; --count) {
    pc::ScriptedKey key;
    key.at = units(input.in_range(0, 65535) * 40'000) +
             static_cast<pc::Units>(input.in_range(0, pc::kUnitsPerMicrosecond - 1));
    static constexpr std::uint8_t kKeys[] = {'a', '5', app::kEsc, 13, 3};
    const std::size_t which = input.choice(sizeof kKeys + 1);
    key.key = which < sizeof kKeys ? kKeys[which] : input.byte();
    described.keys.push_back(key);
  }

  lines::LineBuilder builder(line.initial);
  while (!input.empty() && builder.now() < kLongestLineNs) add_piece(input, builder);
  builder.idle(trailing_idle);
  for (const lines::LineEvent& change : builder.events()) {
    line.events.push_back({ticks(change.time, line.base), change.level});
  }
  line.end = ticks(builder.now(), line.base);
  if (breaks) line.break_after = break_choice % (line.events.size() + 1);

  if (esc_choice != 0) {
    described.keys.push_back({units(builder.now() + (esc_choice - 1) * 2 * kNsPerMs), app::kEsc});
  }
  return described;
}

struct Outcome {
  int status = -1;
  std::string screen;
  bool file_exists = false;
  std::string file;
  pc::Units end = 0;
  std::uint64_t jumps = 0;
};

// The output file, in a folder of this process's own that goes when the process exits.
const std::string& output_path() {
  static const std::string* const folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/qx_fuzz_program.XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed for " + pattern);
    std::atexit([] { ::rmdir(folder->c_str()); });
    return new std::string(pattern);
  }();
  static const std::string* const path = new std::string(*folder + "/out.txt");
  return *path;
}

// How a run treats the program's polling passes that repeat: runs every one, or jumps over
// them.
enum class Polling { every_pass, skip_repeats };

Outcome run(const Case& described, Polling polling) {
  pc::PcConfig machine = described.machine;
  machine.skip_repeats = polling == Polling::skip_repeats;
  const Line& line = described.line;
  lines::EventListSource source(line.events, line.end, line.base);
  source.set_initial_level(line.initial);
  if (line.break_after != SIZE_MAX) source.fail_after(line.break_after, "line: broken");
  app::Run run({machine, &source, described.keys});
  pc::CaptureConsole console;
  pc::DosServices dos_services(console);
  const std::string& path = output_path();
  std::remove(path.c_str());
  Outcome outcome;
  outcome.status = run.program(dos_services, {path});
  outcome.screen = console.bytes();
  outcome.end = run.pc().now();
  outcome.jumps = run.pc().skip_stats().jumps;
  std::ifstream in(path, std::ios::binary);
  outcome.file_exists = static_cast<bool>(in);
  outcome.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return outcome;
}

std::string describe(const Outcome& outcome) {
  return "status " + std::to_string(outcome.status) + ", end " + std::to_string(outcome.end) +
         ", file " + (outcome.file_exists ? escaped(outcome.file) : "(none)") + ", screen " +
         escaped(outcome.screen.size() > 120 ? outcome.screen.substr(outcome.screen.size() - 120)
                                             : outcome.screen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx_fuzz::ByteReader input(data, size);
  const Case described = read_case(input);
  const Outcome polled = run(described, Polling::every_pass);
  const Outcome skipped = run(described, Polling::skip_repeats);
  const std::string both = "\n  polled:  " + describe(polled) + "\n  skipped: " + describe(skipped);
  check(polled.jumps == 0, "the polling PC jumped");
  check(skipped.status == polled.status, "a different status:" + both);
  check(skipped.screen == polled.screen, "a different screen:" + both);
  check(skipped.file_exists == polled.file_exists && skipped.file == polled.file,
        "a different file:" + both);
  check(skipped.end == polled.end, "a different end:" + both);
  check(polled.file_exists, "no file written:" + both);
  return 0;
}
