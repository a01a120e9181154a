// Learning a key table from the frames of a handset's line, as the program measured them
// (qx_learn). The frames are grouped into codes: frames whose runs agree (the same number of
// runs, each within 2 ticks and 6 % of the code's mean) are one code; with the keys named, in
// the order the user pressed them, each key pressed one or more times in a row. The unit is
// the largest of which the codes' runs are whole multiples (to a tenth of it); a run that is
// none is written as its own length. The table is then read back as qx_read would read it,
// and each key's frames must be accepted by its own entry and by no other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx_tools {

// One complete frame of the line, as the program measured it.
struct MeasuredFrame {
  int number = 0;                   // as the program counts its frames, from 1
  double time = 0;                  // s, when the program found it over
  std::vector<std::uint16_t> runs;  // ticks, as the program counted them
};

// A frame with a run of fewer ticks than this is a glitch (a spike on the line), no code.
constexpr std::uint16_t kGlitchTicks = 5;

struct LearnInput {
  std::vector<MeasuredFrame> frames;  // the complete frames, in order
  int malformed = 0;                  // frames the program found malformed, left out
  std::vector<std::string> keys;      // the keys pressed, in order; none: the codes found
  std::string source;                 // the line, for the table's heading
};

struct Learned {
  bool ok = false;
  std::string table;                 // the table file's text
  std::vector<std::string> report;   // lines for standard error
  std::vector<std::string> refusal;  // why there is no table, first its one line
};

Learned learn_table(const LearnInput& input);

// How many codes one after another the frames hold so far (glitches left out).
std::size_t codes_in_a_row(const std::vector<MeasuredFrame>& frames);

// The placeholder characters of codes found without keys named, in order.
constexpr char kPlaceholders[] = "abcdefghijklmnopqrstuvwxyzABCD";

}  // namespace qx_tools
