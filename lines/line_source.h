// What pin 13 of the parallel port is connected to.
//
// A line source hands out the changes of one digital line in time order, each stamped in
// the source's own time base (a VCD's timescale, nanoseconds of a synthesizer, the kernel's
// CLOCK_MONOTONIC for a live device). The PC converts those stamps to its own time. How it
// does depends on the source's timing:
//   recorded     a recording or a synthesizer: stamps count from emulated time 0, and the
//                PC runs in emulated time; the source never keeps it waiting
//   timestamped  a live line whose changes carry their own times (a GPIO line's kernel
//                timestamps, the rig's ring, a logic analyzer's sample index): the PC runs
//                in emulated time as for a recording, from the stamp of the moment reception
//                began, but never past the line's horizon, the latest time up to which the
//                source has handed out every change; there it waits for the source
//   host_clock   a live line without timestamps of its own (a parallel port read through
//                the kernel): its stamps are the host clock's when the change was seen, and
//                the PC runs on the host clock
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  pending,  // live sources only: no change known up to now (a timestamped source: up to its
            // horizon), ask again later
  end,      // no more changes; `event.time` holds the end of the recording
  error,    // the source is broken; error() says what and where
};

enum class LineTiming { recorded, timestamped, host_clock };

// The latest time a recording may reach, in seconds: where the emulated PC's clock ends,
// well inside its 64-bit units of 1/59 659 000 000 s (some 4.9 years), so that a key typed
// after a recording's end still has a time. A recording that goes further is refused where
// it does.
constexpr std::uint64_t kLatestRecordedSecond = 150'000'000;  // about 4.75 years

class LineSource {
 public:
  virtual ~LineSource() = default;

  virtual TimeBase time_base() const = 0;
  // The step of the source's stamps: every change's time is a whole number of these (the
  // handset's are whole 100 ns). The time base itself unless the source knows better.
  virtual TimeBase resolution() const { return time_base(); }
  // The level before the first change.
  virtual std::uint8_t initial_level() const { return 1; }
  virtual LineTiming timing() const { return LineTiming::recorded; }
  bool live() const { return timing() != LineTiming::recorded; }
  // A timestamped source: reception begins now, at the stamp returned (emulated time 0); the
  // source may begin acquiring here.
  virtual std::uint64_t begin() { return 0; }
  // A timestamped source, after `pending`: every change stamped up to this has been handed
  // out.
  virtual std::uint64_t horizon() const { return 0; }
  // A timestamped source: waits until it may have more to hand out (a change, a later
  // horizon) or `timeout_ns` has passed, without spinning; a signal may end it sooner.
  virtual void wait(std::uint64_t timeout_ns) { (void)timeout_ns; }
  // The same for a reader that has nothing to do before the horizon reaches `until` (a stamp):
  // the source may sleep through the horizons before it, never through a change.
  virtual void wait_for(std::uint64_t until, std::uint64_t timeout_ns) {
    (void)until;
    wait(timeout_ns);
  }
  // The next change, in time order (never earlier than the one before).
  virtual LineStatus next(LineEvent& event) = 0;
  // The file or device the line comes from, as the messages about it name it.
  virtual std::string name() const { return "line"; }
  // After `error`: one line naming the file or device, where, and why.
  virtual const std::string& error() const = 0;
  // After `error`: the stamp up to which the line is known to have kept its last level (a
  // recording's last good time stamp before its fault); 0 when that is not known.
  virtual std::uint64_t held_until() const { return 0; }
  // Lines for the user that are no error (which of a recording's signals is the line), each
  // handed out once: those known when the source is opened, then those found by its end.
  virtual std::vector<std::string> take_notices() { return {}; }
  // How far through its input a recording is, for a display of progress: `done` of `total`
  // (bytes of its file); false when it cannot tell.
  virtual bool progress(std::uint64_t& done, std::uint64_t& total) const {
    (void)done;
    (void)total;
    return false;
  }
};

}  // namespace lines
