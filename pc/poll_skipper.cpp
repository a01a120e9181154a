#include "pc/poll_skipper.h"

#include <algorithm>

#include "pc/io_map.h"

namespace pc {
namespace {

// Two counters alike in all but when counting began. (Compared field by field, each
// comparison made: no copy, no branch for each field.)
bool alike_but_start(const Pit8253::Counter& a, const Pit8253::Counter& b) {
  return ((a.mode == b.mode) & (a.bcd == b.bcd) & (a.access == b.access) &
          (a.counting == b.counting) & (a.count == b.count) & (a.msb_next == b.msb_next) &
          (a.lsb == b.lsb) & (a.latched == b.latched) & (a.output_latch == b.output_latch) &
          (a.read_msb_next == b.read_msb_next)) != 0;
}

}  // namespace

void PollSkipper::take_snapshot(const Pit8253& pit, Units irq, int period) {
  for (int counter = 0; counter < Pit8253::kCounters; ++counter) {
    m_snapshot.counters[counter] = pit.counter(counter);
  }
  m_snapshot.irq = irq;
  m_snapshot.calls = m_repeats.count();
  m_snapshot.period = period;
  m_snapshot_taken = true;
}

bool PollSkipper::timer_repeats(const Pit8253& pit, Units pass, Units irq,
                                std::uint8_t& delayed) const {
  // Each counter as it was, or the same `pass` later; a stopped one's start time says nothing.
  delayed = 0;
  for (int counter = 0; counter < Pit8253::kCounters; ++counter) {
    const Pit8253::Counter& now = pit.counter(counter);
    const Pit8253::Counter& then = m_snapshot.counters[counter];
    if (!alike_but_start(now, then)) return false;
    if (!now.counting || now.loaded_at == then.loaded_at) continue;
    if (now.loaded_at != then.loaded_at + pass) return false;
    delayed = static_cast<std::uint8_t>(delayed | 1u << counter);
  }
  const bool counter0_delayed = (delayed & 1) != 0 && m_snapshot.irq != kNever;
  return irq == (counter0_delayed ? m_snapshot.irq + pass : m_snapshot.irq);
}

const PollSkipper::Pass& PollSkipper::latest_pass() {
  const int period = m_repeats.period();
  if (m_pass.period == period && m_pass.since == m_repeats.period_since()) return m_pass;
  m_pass = Pass{};
  m_pass.period = period;
  m_pass.since = m_repeats.period_since();
  for (int back = 0; back < period; ++back) {
    const std::uint64_t call = m_repeats.latest(back);
    switch (RepeatDetector::kind_of(call)) {
      case RepeatDetector::Kind::port_read:
      case RepeatDetector::Kind::port_write: {
        ++m_pass.accesses;
        const Chip chip = chip_at(RepeatDetector::port_of(call), 0);
        m_pass.interrupt_controller = m_pass.interrupt_controller || chip == Chip::pic;
        m_pass.timer = m_pass.timer || chip == Chip::pit;
        break;
      }
      case RepeatDetector::Kind::kbhit:
      case RepeatDetector::Kind::getch:
        m_pass.keyboard = true;
        break;
      case RepeatDetector::Kind::memory_read:
      case RepeatDetector::Kind::memory_write:
        break;
    }
  }
  return m_pass;
}

PollSkipper::Jump PollSkipper::plan(Units now, const Bounds& bounds, const Pit8253& pit) {
  const int period = m_repeats.period();
  if (period == 0) return {};
  const Pass& latest = latest_pass();
  if (latest.interrupt_controller) return {};
  const int accesses = latest.accesses;
  const bool timer = latest.timer;
  const bool keyboard = latest.keyboard;
  // A pass without a port access takes no time: there is nothing to jump over.
  if (accesses == 0) return {};
  const Units pass = accesses * kPortAccessTime;
  std::uint8_t delayed = 0;
  if (timer) {
    // The counters at the end of this pass against the end of the pass before: a snapshot
    // then, a comparison one pass later if the calls still repeat. (The snapshot was taken
    // with two copies of the pass seen, and the pass is still the latest calls' period a pass
    // on: so the latest three are copies of it.)
    const std::uint32_t since = m_repeats.count() - m_snapshot.calls;
    const bool same_pass = m_snapshot_taken && m_snapshot.period == period;
    if (same_pass && since < static_cast<std::uint32_t>(period)) return {};  // not a pass on yet
    if (!same_pass || since != static_cast<std::uint32_t>(period) ||
        !timer_repeats(pit, pass, bounds.irq, delayed)) {
      take_snapshot(pit, bounds.irq, period);
      return {};
    }
  }

  // Straight to the first event ahead, however far.
  Units event = bounds.line_change;
  // A key waiting already changes no test; one falling due would.
  if (keyboard && bounds.key > now) event = std::min(event, bounds.key);
  if ((delayed & 1) == 0) event = std::min(event, bounds.irq);
  const Units last_end = latest_end(now, event);
  // (A pass of one access, the common case, divides by a constant.)
  const Units passes = accesses == 1 ? (last_end - now) / kPortAccessTime : (last_end - now) / pass;
  if (passes <= 0) return {};
  return Jump{passes, pass, delayed != 0};
}

void PollSkipper::jumped(const Jump& jump) {
  ++m_stats.jumps;
  m_stats.passes += static_cast<std::uint64_t>(jump.passes);
  restart();
}

}  // namespace pc
