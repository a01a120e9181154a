// Recordings of a handset's line made up for replay benchmarks and tests: keys from the
// handset's code (or a key table's) at their nominal run lengths, picked at random or in a
// given order, a frame about every 100 ms, with seeded jitter, and on request glitches
// shorter than a tick, frames that match no key, line faults and frames with too many runs.
//
// The same options and seed give the same line on every machine. Times are microseconds.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "lines/handset/handset_code.h"

namespace qx_tools {

struct RecordingOptions {
  double seconds = 60;  // the recording's length
  std::uint64_t seed = 1;
  double frame_interval = 0.100;  // seconds from one frame's start to the next, on average
  double interval_jitter = 0.2;   // the interval varies by up to this share either way
  double run_jitter = 0.02;       // each run's length varies by up to this share either way
  double edge_jitter_us = 2;      // and each change moves by up to this many us
  // Every run this many times its length: the handset's clock running slow (above 1) or fast.
  double unit_scale = 1;
  // Shares of frames (0..1) sent otherwise: with a glitch (1..15 us) in the idle before the
  // frame or inside its first run, as runs that match no key, as a line fault (low for 10..30
  // ms), as 13 runs (too many).
  double glitches = 0;
  double unknown = 0;
  double faults = 0;
  double too_many_runs = 0;
  bool end_stuck_low = false;  // the line falls 20 ms after the last frame and stays low
  // The keys' runs in us, low first; empty: the handset's code (lines/handset/handset_code.h).
  std::vector<std::vector<double>> key_runs_us;
  // The keys to send, in order, by their place in the keys' runs; empty: keys at random for
  // `seconds`. Given, the recording ends 60 ms after the last of them (a fault, a frame that
  // matches no key or one of too many runs, as the shares ask, comes in place of a frame, and
  // the key waits for the next).
  std::vector<std::size_t> keys;
};

// The handset's code as keys' runs in us.
inline std::vector<std::vector<double>> handset_key_runs_us() {
  std::vector<std::vector<double>> keys;
  for (const lines::KeyFrame& key : lines::kHandsetKeys) {
    std::vector<double> runs;
    for (const std::uint64_t run : lines::runs_of(key)) runs.push_back(run / 1e3);
    keys.push_back(runs);
  }
  return keys;
}

// A small seeded generator (splitmix64).
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform in [-1, 1).
  double signed_unit() { return unit() * 2 - 1; }
  // Uniform in [low, high].
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + next() % (high - low + 1);
  }

 private:
  std::uint64_t m_state;
};

// Calls change(time_us, level) for every change of the line, in time order, starting high;
// returns the recording's end in us.
template <typename Change>
std::uint64_t generate_recording(const RecordingOptions& options, Change&& change) {
  Random random(options.seed);
  const std::vector<std::vector<double>> key_runs =
      options.key_runs_us.empty() ? handset_key_runs_us() : options.key_runs_us;
  const bool in_order = !options.keys.empty();
  std::size_t next_key = 0;
  auto end = static_cast<std::uint64_t>(options.seconds * 1e6);
  const auto interval_us = options.frame_interval * 1e6;
  std::uint64_t time = 0;
  std::uint8_t level = 1;
  const auto set = [&](std::uint8_t to, std::uint64_t at) {
    if (to == level) return;
    change(at, to);
    level = to;
  };
  const auto jittered = [&](double us) {
    const double length =
        us * options.unit_scale * (1 + options.run_jitter * random.signed_unit()) +
        options.edge_jitter_us * random.signed_unit();
    return static_cast<std::uint64_t>(length < 1 ? 1 : std::llround(length));
  };
  // Sends alternating runs (first low) from `time`, the first run split by a high glitch of
  // `glitch` us when that is not 0; leaves the line high after them.
  const auto send = [&](const double* runs_us, int count, std::uint64_t glitch) {
    for (int i = 0; i < count; ++i) {
      set(i % 2 == 0 ? 0 : 1, time);
      const std::uint64_t run = jittered(runs_us[i]);
      if (i == 0 && glitch != 0) {
        set(1, time + run / 3);
        set(0, time + run / 3 + glitch);
      }
      time += run;
    }
    set(1, time);
  };

  std::uint64_t next_frame = static_cast<std::uint64_t>(interval_us * (0.5 + 0.5 * random.unit()));
  // A frame, the 8 ms of high after it and a little more must fit before the end.
  const std::uint64_t last_start = end > 60'000 ? end - 60'000 : 0;
  while (in_order ? next_key < options.keys.size() : next_frame < last_start) {
    time = next_frame;
    std::uint64_t glitch = 0;
    if (random.unit() < options.glitches) {
      const std::uint64_t width = random.between(1, 15);
      if (random.unit() < 0.5) {
        set(0, time - 500);  // in the idle before the frame
        set(1, time - 500 + width);
      } else {
        glitch = width;  // inside the frame's first run
      }
    }
    double runs[13];
    int count = 0;
    const double pick = random.unit();
    if (pick < options.faults) {
      runs[count++] = 10'000 + 20'000 * random.unit();
    } else if (pick < options.faults + options.too_many_runs) {
      for (double& run : runs) run = 834;
      count = 13;
    } else if (pick < options.faults + options.too_many_runs + options.unknown) {
      count = 1 + static_cast<int>(random.next() % 7);
      for (int i = 0; i < count; ++i) runs[i] = 500 + 6000 * random.unit();
    } else {
      const std::size_t key = in_order ? options.keys[next_key++] : random.next() % key_runs.size();
      for (const double run : key_runs[key]) runs[count++] = run;
    }
    send(runs, count, glitch);
    next_frame += static_cast<std::uint64_t>(interval_us *
                                             (1 + options.interval_jitter * random.signed_unit()));
  }
  if (in_order) end = time + 60'000;
  if (options.end_stuck_low) set(0, time + 20'000 < end ? time + 20'000 : end);
  return end;
}

}  // namespace qx_tools
