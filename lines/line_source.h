// What pin 13 of the parallel port is connected to.
//
// A line source hands out the changes of one digital line in time order, each stamped in
// the source's own time base (a VCD's timescale, nanoseconds of a synthesizer, the kernel's
// CLOCK_MONOTONIC for a live device). The PC converts those stamps to its own time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lines {

// One tick of a source lasts numerator / denominator seconds (1 us = {1, 1'000'000}).
struct TimeBase {
  std::uint64_t numerator = 1;
  std::uint64_t denominator = 1'000'000'000;
};

struct LineEvent {
  std::uint64_t time = 0;  // in the source's ticks
  std::uint8_t level = 1;  // 1 high (idle), 0 low
};

enum class LineStatus {
  change,   // `event` holds the next change (its level may equal the current one)
  pending,  // live sources only: no change known up to now, ask again later
  end,      // no more changes; `event.time` holds the end of the recording
  error,    // the source is broken; error() says what and where
};

class LineSource {
 public:
  virtual ~LineSource() = default;

  virtual TimeBase time_base() const = 0;
  // The level before the first change.
  virtual std::uint8_t initial_level() const { return 1; }
  // A live source is asked on every read of the line; its stamps are CLOCK_MONOTONIC.
  virtual bool live() const { return false; }
  // The next change, in time order (never earlier than the one before).
  virtual LineStatus next(LineEvent& event) = 0;
  // After `error`: one line naming the file or device, where, and why.
  virtual const std::string& error() const = 0;
  // How far through its input a recording is, for a display of progress: `done` of `total`
  // (bytes of its file); false when it cannot tell.
  virtual bool progress(std::uint64_t& done, std::uint64_t& total) const {
    (void)done;
    (void)total;
    return false;
  }
};

}  // namespace lines
