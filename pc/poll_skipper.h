// Skipping repeated polling: the clock jumps over passes of the program that provably repeat.
//
// The skipper watches the program's calls into the machine (port accesses with their values,
// keyboard tests, memory writes) since the last thing that could change the program's course
// (an interrupt, a change of the line, a key read, a DOS call). When the latest 2p calls are
// two copies of one pass of p calls, the next pass starts from the same program state; it
// meets the same machine when
//   - memory: the same writes again leave memory as the pass before left it;
//   - the parallel port: its registers are only ever set, so the same holds;
//   - the 8253: each counter is as it was a pass before, or the same a pass later (reloaded in
//     every pass): the skipper snapshots the counters at the end of a pass and compares them
//     at the end of the next (it takes a third copy of the pass to see);
//   - the 8259: a pass that touches it is not jumped over;
//   - the line, the keys and the timer interrupts: nothing of them falls due before the end
//     of the jump.
// The jump ends right after the last port access of a pass, with the clock where polling
// would leave it; the PC then plays that last pass's port accesses to the 8253 again, at
// their times, so that a counter reloaded in every pass is loaded as polling would have
// loaded it. Interrupts due by then are taken next, as after that access.
//
// It relies on the program's own state repeating with its calls: the program keeps no count
// of its passes of its own (a loop that polls n times runs longer).
#pragma once

#include <algorithm>
#include <cstdint>

#include "pc/io_map.h"
#include "pc/pit_8253.h"
#include "pc/repeat_detector.h"
#include "pc/units.h"

namespace pc {

// What skipping repeated polling has done.
struct SkipStats {
  std::uint64_t jumps = 0;
  std::uint64_t passes = 0;  // passes jumped over
};

class PollSkipper {
 public:
  // What one port access takes; a pass takes one per port access in it.
  static constexpr Units kPortAccessTime = pc::kPortAccessTime;
  // With nothing at all ahead, a jump covers this much emulated time, so the run still moves.
  static constexpr Units kIdleJump = seconds(1);

  // What bounds a jump: the first things ahead that could change the program's course.
  struct Bounds {
    Units line_change = kNever;  // the next change of pin 13 (or where the line is known to)
    Units key = kNever;  // the next key not yet read (waiting or not), or a look for typed ones
    Units irq = kNever;  // the next rise of OUT0 not yet passed on to the 8259
  };
  // A jump over `passes` passes of `pass` each; `replay`: the PC plays the last pass's port
  // accesses again (the 8253 is reloaded in every pass).
  struct Jump {
    Units passes = 0;  // 0: no jump
    Units pass = 0;
    bool replay = false;
  };

  void set_active(bool active) {
    m_active = active;
    restart();
  }
  bool active() const { return m_active; }
  // The program's course may change: the watch begins again.
  void restart() {
    m_repeats.restart();
    m_snapshot_taken = false;
  }
  // A call of the program's into the machine.
  void note(std::uint64_t call) { m_repeats.note(call); }
  // No call has been seen since the watch began.
  bool fresh() const { return m_repeats.count() == 0; }
  // The latest calls are two copies of a pass.
  bool repeating() const { return m_repeats.period() != 0; }
  // The common pass, one read of the line: `call` repeats the one call seen since the watch
  // began, and nothing has been done since that could change the program's course.
  bool repeats_alone(std::uint64_t call) const {
    return m_repeats.count() == 1 && m_repeats.latest(0) == call;
  }
  // Where a jump from `now` may end at the latest: its last access acts before `event`, so the
  // event takes effect no sooner than polling would see it; with nothing ahead, kIdleJump on.
  static Units latest_end(Units now, Units event) {
    return event == kNever ? now + kIdleJump : event + kPortAccessTime - 1;
  }
  // The passes of one read each that may be jumped over from `now`, before a change of the
  // line or an interrupt falls due.
  static Units reads_before(Units now, Units line_change, Units irq) {
    const Units last_end = latest_end(now, std::min(line_change, irq));
    // Never negative: every event ahead is later than now.
    const auto ahead = static_cast<std::uint64_t>(last_end - now);
    return static_cast<Units>(ahead / static_cast<std::uint64_t>(kPortAccessTime));
  }
  // A jump over `passes` reads has been made, and is counted. The watch goes on, since the
  // pass is still one read (an interrupt or a change of the line after the jump begins it
  // again).
  void jumped_reads(Units passes) {
    ++m_stats.jumps;
    m_stats.passes += static_cast<std::uint64_t>(passes);
  }

  // After a timed access that left no interrupt due, at `now`: the jump the latest calls
  // allow (none while they do not repeat, or while the 8253 has not been seen to).
  Jump plan(Units now, const Bounds& bounds, const Pit8253& pit);
  // The jump has been made: it is counted, and the watch begins again.
  void jumped(const Jump& jump);

  // The calls of the latest pass, oldest first (i < pass_calls()).
  int pass_calls() const { return m_repeats.period(); }
  std::uint64_t pass_call(int i) const { return m_repeats.latest(m_repeats.period() - 1 - i); }

  // The last pass jumped over, ended at `now`, played again to the 8253: its accesses there
  // acted one after the other from `pass` before now, and `replay(t, address, write, value)`
  // is called for each, oldest first, with its time.
  template <class Replay>
  void replay_timer(Units now, Units pass, Replay&& replay) const {
    Units t = now - pass;
    for (int i = 0; i < pass_calls(); ++i) {
      const std::uint64_t call = pass_call(i);
      const RepeatDetector::Kind kind = RepeatDetector::kind_of(call);
      const bool write = kind == RepeatDetector::Kind::port_write;
      if (!write && kind != RepeatDetector::Kind::port_read) continue;
      const std::uint16_t port = RepeatDetector::port_of(call);
      if (chip_at(port, 0) == Chip::pit) {
        replay(t, static_cast<std::uint8_t>(port & 3), write, RepeatDetector::value_of(call));
      }
      t += kPortAccessTime;
    }
  }

  const SkipStats& stats() const { return m_stats; }

 private:
  // The counters at the end of a pass, to compare at the end of the next one.
  struct Snapshot {
    Pit8253::Counter counters[Pit8253::kCounters];
    Units irq = kNever;
    std::uint32_t calls = 0;  // the detector's count when taken
    int period = 0;
  };
  // The counters against the snapshot: each as it was, or the same `pass` later (a bit of
  // `delayed` each); false when one is neither.
  bool timer_repeats(const Pit8253& pit, Units pass, Units irq, std::uint8_t& delayed) const;
  void take_snapshot(const Pit8253& pit, Units irq, int period);

  // What the latest pass holds, for the period that began at `since` (plan() asks at every
  // access while a pass repeats).
  struct Pass {
    int period = 0;
    std::uint64_t since = 0;
    int accesses = 0;
    bool timer = false;
    bool keyboard = false;
    bool interrupt_controller = false;
  };
  const Pass& latest_pass();

  bool m_active = false;
  RepeatDetector m_repeats;
  Pass m_pass;
  Snapshot m_snapshot;
  bool m_snapshot_taken = false;
  SkipStats m_stats;
};

}  // namespace pc
