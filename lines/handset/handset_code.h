// What a handset sends on its TXD line for each key: the encoders' own table.
//
// A key is one frame of runs, low first and alternating, after which the line goes back to
// idle (high). Most runs are whole multiples of the unit, 0.8343 ms; the two codes that
// belong to no button, A and B, have runs of their own. The built-in handset and the
// recording generator send from this table; the program decodes with its own table, so
// each checks the other end to end.
#pragma once

#include <cstdint>
#include <vector>

namespace lines {

constexpr std::uint32_t kUnitNs = 834'300;

// `n` units, in ns.
constexpr std::uint32_t units(std::uint32_t n) {
  return n * kUnitNs;
}

struct KeyFrame {
  const char* shown;         // the key as the screen shows it, in UTF-8
  std::uint32_t runs_ns[5];  // the nominal runs; 0 after the last
};

// The recording generator picks keys by their place here: the order is part of its recordings.
inline constexpr KeyFrame kHandsetKeys[] = {
    {"0", {units(4), units(1), units(1), units(2), units(1)}},
    {"1", {units(7), units(1), units(1)}},
    {"2", {units(6), units(1), units(2)}},
    {"3", {units(6)}},
    {"4", {units(5), units(1), units(3)}},
    {"5", {units(5), units(1), units(1)}},
    {"6", {units(5), units(2), units(1)}},
    {"7", {units(5), units(3), units(1)}},
    {"8", {units(4), units(1), units(4)}},
    {"9", {units(4), units(1), units(2)}},
    {"#", {units(4), units(2), units(2)}},
    {"*", {units(4), units(1), units(1), units(1), units(1)}},
    {"П", {units(4), units(2), units(1), units(1), units(1)}},
    {"С", {units(4), units(3), units(2)}},
    {"♣", {units(4)}},                                          // the backlight on/off button
    {"☺", {units(3), units(2), units(2), units(1), units(1)}},  // the speaker on/off button
    {"+", {units(3), units(1), units(5)}},
    {"-", {units(3), units(1), units(3)}},
    {"▲", {units(2), units(1), units(6)}},  // handset lifted
    {"▼", {units(8)}},                      // handset put down
    {"A", {units(1), units(1), 6'000'000}},
    {"B", {units(1), units(1), 6'000'000, 2'240'000, 3'420'000}},
};

constexpr int kHandsetKeyCount = sizeof kHandsetKeys / sizeof kHandsetKeys[0];

// The runs of a key's frame, in ns.
inline std::vector<std::uint64_t> runs_of(const KeyFrame& key) {
  std::vector<std::uint64_t> runs;
  for (const std::uint32_t run : key.runs_ns) {
    if (run == 0) break;
    runs.push_back(run);
  }
  return runs;
}

}  // namespace lines
