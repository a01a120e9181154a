// Skipping repeated polling: the clock jumps over passes of the program that provably repeat.
//
// Why a jump is exact. The watch holds the program's calls since the last thing that could
// change its course (an interrupt, a change of the line, a key read, a DOS call). When the
// latest 2p calls are two copies of one pass of p calls, the next pass starts from the same
// program state; it meets the same machine when
//   - memory: the same writes again leave memory as the pass before left it;
//   - the parallel port: its registers are only ever set, so the same holds;
//   - the 8253 and 8259: a pass that touches neither leaves them alone; one that does must
//     leave them as the pass before did, each counter either as it was or a pass later (the
//     8253 reloaded in every pass): compared over a third copy;
//   - the line, the keys and the timer interrupts: nothing of them falls due before the end
//     of the jump.
// The jump ends right after the last port access of a pass, with the clock where polling
// would leave it; interrupts due by then are taken next, as after that access.
#include <algorithm>

#include "pc/dos.h"
#include "pc/pc.h"

namespace pc {
namespace {

// At most this much emulated time in one jump, so that a run with nothing ahead still moves.
constexpr Units kMaxJump = seconds(1);

bool chip_port(std::uint16_t port) {
  return (port >= 0x20 && port <= 0x21) || (port >= 0x40 && port <= 0x43);
}

}  // namespace

void Pc::update_skipping() {
  m_skip_active = m_config.skip_repeats && !m_logging && m_host_clock == nullptr && !m_line_live;
  restart_repeats();
  update_next_event();
}

void Pc::restart_repeats() {
  m_repeats.restart();
  m_snapshot_taken = false;
  m_dos_calls = dos_calls();
}

bool Pc::chips_repeat(Units period, std::uint8_t& delayed) const {
  delayed = 0;
  if (!(m_pic == m_snapshot.pic)) return false;
  for (int counter = 0; counter < Pit8253::kCounters; ++counter) {
    if (m_pit.counter_repeats(m_snapshot.pit, counter, 0)) continue;
    if (!m_pit.counter_repeats(m_snapshot.pit, counter, period)) return false;
    delayed = static_cast<std::uint8_t>(delayed | 1u << counter);
  }
  const bool counter0_delayed = (delayed & 1) != 0 && m_snapshot.next_irq != kNever;
  return m_next_irq == (counter0_delayed ? m_snapshot.next_irq + period : m_snapshot.next_irq);
}

void Pc::skip_repeats() {
  const int period = m_repeats.period();
  if (period == 0 || m_break != 0) return;
  if (dos_calls() != m_dos_calls) {
    restart_repeats();
    return;
  }
  int accesses = 0;
  bool chips = false;
  bool keyboard = false;
  for (int back = 0; back < period; ++back) {
    const std::uint64_t call = m_repeats.latest(back);
    switch (RepeatDetector::kind_of(call)) {
      case RepeatDetector::Kind::port_read:
      case RepeatDetector::Kind::port_write:
        ++accesses;
        chips = chips || chip_port(RepeatDetector::port_of(call));
        break;
      case RepeatDetector::Kind::kbhit:
      case RepeatDetector::Kind::getch:
        keyboard = true;
        break;
      case RepeatDetector::Kind::memory_read:
      case RepeatDetector::Kind::memory_write:
        break;
    }
  }
  const Units pass = accesses * kPortAccessTime;
  std::uint8_t delayed = 0;
  if (chips) {
    // The chips at the end of this pass against the end of the pass before: a snapshot then,
    // a comparison one pass later if the calls still repeat.
    const std::uint32_t since = m_repeats.count() - m_snapshot.calls;
    const bool same_pass = m_snapshot_taken && m_snapshot.period == period;
    if (same_pass && since < static_cast<std::uint32_t>(period)) return;  // not a pass on yet
    if (!same_pass || since != static_cast<std::uint32_t>(period) ||
        m_repeats.matched(period) < 2 * period || !chips_repeat(pass, delayed)) {
      m_snapshot.pit = m_pit;
      m_snapshot.pic = m_pic;
      m_snapshot.next_irq = m_next_irq;
      m_snapshot.calls = m_repeats.count();
      m_snapshot.period = period;
      m_snapshot_taken = true;
      return;
    }
  }

  jump_passes(pass, accesses, keyboard, delayed);
}

bool Pc::jump_passes(Units pass, int accesses, bool keyboard, std::uint8_t delayed) {
  // The latest end: the last access of the jump acts before the event, so the event takes
  // effect no sooner than polling would see it.
  Units last_end = m_now + kMaxJump;
  const auto before = [&last_end](Units event) {
    if (event <= kNever - kPortAccessTime)
      last_end = std::min(last_end, event + kPortAccessTime - 1);
  };
  before(m_next_line_change);
  if (keyboard) {
    // Keys typed on a terminal come when they come: no jump over a test for them.
    if (m_keys != nullptr) return false;
    // A key waiting already changes no test; one falling due would.
    const Units key = m_keyboard.next_key_time();
    if (key > m_now) before(key);
  }
  if ((delayed & 1) == 0) before(m_next_irq);
  // (A pass of one access, the common case, divides by a constant.)
  const Units passes =
      accesses == 1 ? (last_end - m_now) / kPortAccessTime : (last_end - m_now) / pass;
  if (passes <= 0) return false;

  const Units by = passes * pass;
  m_now += by;
  for (int counter = 0; counter < Pit8253::kCounters; ++counter) {
    if ((delayed >> counter & 1) != 0) m_pit.delay_counter(counter, by);
  }
  if ((delayed & 1) != 0 && m_next_irq != kNever) m_next_irq += by;
  ++m_skip_stats.jumps;
  m_skip_stats.passes += static_cast<std::uint64_t>(passes);
  m_skip_stats.time += by;
  restart_repeats();
  return true;
}

// A pass of the one read, the common case of skip_repeats, taken first.
bool Pc::jump_reads() {
  Units last_end = m_now + kMaxJump;
  if (m_next_line_change < last_end) {
    last_end = std::min(last_end, m_next_line_change + kPortAccessTime - 1);
  }
  if (m_next_irq < last_end) last_end = std::min(last_end, m_next_irq + kPortAccessTime - 1);
  const Units passes = (last_end - m_now) / kPortAccessTime;
  if (passes <= 0) return false;
  const Units by = passes * kPortAccessTime;
  m_now += by;
  ++m_skip_stats.jumps;
  m_skip_stats.passes += static_cast<std::uint64_t>(passes);
  m_skip_stats.time += by;
  restart_repeats();
  return true;
}

std::uint8_t Pc::read_status_skipping() {
  const Units t = m_now;
  settle_line(t);
  const std::uint8_t value = m_parallel.status();
  const std::uint64_t call =
      RepeatDetector::call(RepeatDetector::Kind::port_read, m_status_port, value);
  m_now = clock_after_access(t);
  if (m_next_irq > m_now && m_repeats.count() != 0) return read_repeated(call, value);
  m_repeats.note(call);
  take_interrupts();
  update_next_event();
  if (m_now >= m_next_progress) report_progress();
  return value;
}

std::uint8_t Pc::read_repeated(std::uint64_t call, std::uint8_t status) {
  // The read acted and the clock moved; no interrupt is due yet.
  if (m_repeats.latest(0) == call && m_break == 0 && dos_calls() == m_dos_calls && jump_reads()) {
    take_interrupts();
  } else {
    note_read(call);
  }
  update_next_event();
  if (m_now >= m_next_progress) report_progress();
  return status;
}

void Pc::note_read(std::uint64_t call) {
  m_repeats.note(call);
  skip_repeats();
  if (m_next_irq <= m_now || m_pic.irr() != 0) take_interrupts();
}

// --- Progress ---

void Pc::watch_progress(ProgressWatcher* watcher, Units every) {
  m_progress = watcher;
  m_progress_every = every > 0 ? every : seconds(1);
  m_next_progress = watcher == nullptr ? kNever : (m_now / m_progress_every + 1) * m_progress_every;
  update_next_event();
}

void Pc::report_progress() {
  m_next_progress = (m_now / m_progress_every + 1) * m_progress_every;
  update_next_event();
  if (m_progress != nullptr) m_progress->progressed(m_now);
}

}  // namespace pc
