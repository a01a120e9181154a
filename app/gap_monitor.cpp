#include "app/gap_monitor.h"

#include <algorithm>
#include <cstdint>

#include "app/program_table.h"
#include "decode/protocol.h"
#include "pc/pc.h"

namespace app {
namespace {

double milliseconds(pc::Units units) {
  return static_cast<double>(units) * 1000 / pc::kUnitsPerSecond;
}
double seconds_of(pc::Units units) {
  return static_cast<double>(units) / pc::kUnitsPerSecond;
}

}  // namespace

GapMonitor::GapMonitor(pc::Pc& pc)
    : m_pc(pc), m_status_port(pc::lpt_status_port(pc.config().lpt1_base)) {
  build_program_table(pc.config().key_table, m_table);
  pc.watch_bus(this);
  pc.watch_line(this);
}

GapMonitor::~GapMonitor() {
  m_pc.unwatch_bus(this);
  m_pc.unwatch_line(this);
}

void GapMonitor::accessed(const pc::PortAccess& access) {
  if (access.interrupt) {
    // The tick handler's end of interrupt: one tick of the frame's run.
    if (access.write && access.port == pc::port(pc::Port::pic_command) && m_count_ticks) ++m_ticks;
    return;
  }
  if (access.write) {
    // A programming of counter 0 (its control word or its count) ends a frame.
    if (access.port == pc::port(pc::Port::pit_counter0) ||
        access.port == pc::port(pc::Port::pit_control)) {
      end_frame();
    }
    return;
  }
  if (access.port == m_status_port)
    line_read(access.time, (access.value & pc::ParallelPort::kStatusSelect) != 0 ? 1 : 0);
}

void GapMonitor::changed(pc::Units, std::uint8_t) {
  ++m_flips;
}

void GapMonitor::line_read(pc::Units t, std::uint8_t level) {
  const pc::Units since_last = t - m_last_read;
  m_last_read = t;
  const int hidden = m_flips - (level != m_last_read_level ? 1 : 0);
  if (hidden > 0) m_hidden.push_back(HiddenChanges{t, since_last, hidden});
  m_flips = 0;
  m_last_read_level = level;
  if (m_in_frame) {
    m_frame_gap = std::max(m_frame_gap, since_last);
    // The program stores a run with the ticks taken after the read that saw it end.
    if (m_run_ends) {
      m_runs.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(m_ticks, 0xFFFF)));
      m_ticks = 0;
      m_run_ends = false;
    }
    m_count_ticks = true;
    if (level != m_frame_level) {
      m_run_ends = true;
      m_frame_level = level;
    }
    return;
  }
  const std::uint32_t divisor = m_pc.pit().divisor(0);
  if (level != 0 || divisor == 0 || divisor >= 65536) return;
  m_in_frame = true;
  ++m_frames;
  m_frame_start = t;
  m_frame_tick = static_cast<pc::Units>(divisor) * pc::kUnitsPerPitClock;
  // The read before is where the first run might have begun: a gap there counts too.
  m_frame_gap = since_last;
  // The program zeroes its counter after this read: the ticks taken after it do not count.
  m_runs.clear();
  m_ticks = 0;
  m_count_ticks = false;
  m_run_ends = false;
  m_frame_level = 0;
}

void GapMonitor::end_frame() {
  if (!m_in_frame) return;
  m_in_frame = false;
  m_count_ticks = false;
  if (m_frame_gap <= m_frame_tick) return;
  if (m_run_ends)
    m_runs.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(m_ticks, 0xFFFF)));
  const auto gap_ticks =
      static_cast<std::uint32_t>((m_frame_gap + m_frame_tick - 1) / m_frame_tick);
  const bool changed = could_change(m_runs.data(), static_cast<int>(m_runs.size()), gap_ticks);
  m_gap_frames.push_back(GapFrame{m_frames, m_frame_start, m_frame_gap, changed});
}

bool GapMonitor::could_change(const std::uint16_t* runs, int count, std::uint32_t gap_ticks) const {
  // The frame as the program decoded it: a key, or (none) its list of runs; past the run
  // limit, or past the number of runs it stores, it was malformed.
  const auto max_t = static_cast<std::uint32_t>(kFrameEndSeconds / static_cast<double>(deltaT));
  if (count == 0 || count > kMaxBits + 1) return true;
  std::uint16_t frame[kRunSlots] = {};
  for (int i = 0; i < count; ++i) frame[i] = runs[i];
  const std::uint8_t key = MatchFrame(m_table, frame);
  if (key == 0) return true;  // its text is its runs: any other length is another text
  for (int i = 0; i < count; ++i) {
    for (const int sign : {-1, 1}) {
      const std::int64_t length =
          static_cast<std::int64_t>(runs[i]) + sign * static_cast<std::int64_t>(gap_ticks);
      if (length > static_cast<std::int64_t>(max_t))
        return true;  // a line fault, or the frame's end
      std::uint16_t variant[kRunSlots] = {};
      for (int n = 0; n < count; ++n) variant[n] = frame[n];
      variant[i] = static_cast<std::uint16_t>(length < 0 ? 0 : length);
      if (MatchFrame(m_table, variant) != key) return true;
    }
  }
  return false;
}

void GapMonitor::report(std::FILE* out) const {
  std::size_t could_change = 0;
  for (const GapFrame& frame : m_gap_frames) {
    if (!frame.could_change) continue;
    ++could_change;
    std::fprintf(out,
                 "qx_read: frame %d (at %.6f s) was measured across a gap of %.3f ms that could "
                 "have changed its text\n",
                 frame.frame, seconds_of(frame.start), milliseconds(frame.gap));
  }
  for (const HiddenChanges& hidden : m_hidden) {
    std::fprintf(out,
                 "qx_read: a gap of %.3f ms before %.6f s hid %d changes of the line (a frame may "
                 "be lost)\n",
                 milliseconds(hidden.gap), seconds_of(hidden.at), hidden.changes);
  }
  if (!m_gap_frames.empty()) {
    std::fprintf(out,
                 "qx_read: %zu of %d frames were measured across a gap longer than one tick; "
                 "%zu of them could have changed their text\n",
                 m_gap_frames.size(), m_frames, could_change);
  }
}

}  // namespace app
