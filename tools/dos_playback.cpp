// The line the DOS program's test build plays back, made from the handset's code table:
//   qx_dos_playback OUT.vcd OUT.h
// writes the same line twice: as a VCD (1 ns steps) that the Linux build replays, and as a
// header of run lengths in clocks of the PC's 8253 (1 193 182 Hz) that the DOS test build
// (dos/playback.cpp) plays on its status port. The line: every key of the table in order,
// frames that match no key, a frame with too many runs and a line fault, each followed by
// enough idle for the program to decode and show it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "lines/event_list_source.h"
#include "lines/handset/handset_code.h"
#include "lines/vcd/vcd_writer.h"

namespace {

constexpr double kPitHz = 1'193'182;
constexpr std::uint64_t kMs = 1'000'000;  // ns
constexpr std::uint64_t kLeadIn = 40 * kMs;
constexpr std::uint64_t kAfterKey = 40 * kMs;
// Showing run lengths in milliseconds takes the slow PC a while.
constexpr std::uint64_t kAfterUnknown = 60 * kMs;

// Runs (ns) of frames that match no key: their lengths are shown.
const std::vector<std::vector<std::uint64_t>> kUnknownFrames = {
    {1'000'000, 500'000, 1'500'000},
    {2'000'000},
    {700'000, 300'000, 700'000, 300'000, 700'000},
    // A long run: a tick rate that is off shows in it by far more than the polling explains.
    {7'000'000, 500'000, 300'000},
    // Many runs: with these the text fills three of the file's 80-character lines.
    {600'000, 400'000, 600'000, 400'000, 600'000, 400'000, 600'000, 400'000, 600'000},
    {400'000, 600'000, 400'000, 600'000, 400'000, 600'000, 400'000, 600'000, 400'000},
};

std::uint64_t pit_clock(std::uint64_t ns) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(ns) * kPitHz / 1e9));
}

bool write_header(const char* path, const lines::LineBuilder& line) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const std::size_t runs = line.events().size() + 1;
  std::fprintf(file,
               "// Made by qx_dos_playback: the runs of the played-back line in 8253 clocks,\n"
               "// the first one high (idle). Kept in the code segment: read through CS.\n"
               "#include <stdint.h>\n\n"
               "const uint16_t kPlaybackRunCount = %zu;\n"
               "__attribute__((section(\".code_data.playback\")))\n"
               "const uint32_t kPlaybackRuns[%zu] = {\n",
               runs, runs);
  std::uint64_t last = 0;
  std::vector<std::uint64_t> times;
  for (const lines::LineEvent& change : line.events()) times.push_back(change.time);
  times.push_back(line.now());
  for (std::uint64_t time : times) {
    std::fprintf(file, "    %llu,\n", static_cast<unsigned long long>(pit_clock(time) - last));
    last = pit_clock(time);
  }
  std::fprintf(file, "};\n");
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qx_dos_playback OUT.vcd OUT.h\n", stderr);
    return 2;
  }
  lines::LineBuilder line;
  line.idle(kLeadIn);
  for (const lines::KeyFrame& key : lines::kHandsetKeys) {
    line.frame(lines::runs_of(key)).idle(kAfterKey);
  }
  for (const auto& runs : kUnknownFrames) line.frame(runs).idle(kAfterUnknown);
  // Too many runs: the 12th fall is refused, and the rest of the low run that follows, however
  // much of it the next idle pass finds, is longer than a frame's end: a line fault.
  std::vector<std::uint64_t> too_many(12, lines::units(1));
  too_many.push_back(12 * kMs);
  line.frame(too_many).idle(kAfterKey);
  line.frame({12 * kMs}).idle(kAfterKey);  // a line fault: low for longer than a frame's end

  lines::VcdWriter writer;
  bool ok = writer.open(argv[1], lines::TimeBase{1, 1'000'000'000});
  for (const lines::LineEvent& change : line.events())
    ok = ok && writer.change(change.time, change.level);
  ok = ok && writer.close(line.now());
  if (!ok) {
    std::fprintf(stderr, "qx_dos_playback: %s\n", writer.error().c_str());
    return 1;
  }
  if (!write_header(argv[2], line)) {
    std::fprintf(stderr, "qx_dos_playback: %s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
