#include "app/gap_monitor.h"

#include <algorithm>

namespace app {
namespace {

constexpr std::uint8_t kStatusPin13 = 0x10;

double milliseconds(pc::Units units) {
  return static_cast<double>(units) * 1000 / pc::kUnitsPerSecond;
}
double seconds_of(pc::Units units) {
  return static_cast<double>(units) / pc::kUnitsPerSecond;
}

}  // namespace

GapMonitor::GapMonitor(pc::Pc& pc)
    : m_pc(pc), m_status_port(pc::lpt_status_port(pc.config().lpt1_base)) {
  pc.watch_bus(this);
  pc.watch_line(this);
}

GapMonitor::~GapMonitor() {
  m_pc.unwatch_bus(this);
  m_pc.unwatch_line(this);
}

void GapMonitor::accessed(const pc::PortAccess& access) {
  if (access.write) {
    // A programming of counter 0 (its control word or its count) ends a frame.
    if (access.port == pc::port(pc::Port::pit_counter0) ||
        access.port == pc::port(pc::Port::pit_control)) {
      end_frame();
    }
    return;
  }
  if (access.port == m_status_port && !access.interrupt) {
    line_read(access.time, (access.value & kStatusPin13) != 0 ? 1 : 0);
  }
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
}

void GapMonitor::end_frame() {
  if (!m_in_frame) return;
  m_in_frame = false;
  if (m_frame_gap > m_frame_tick) {
    m_gap_frames.push_back(GapFrame{m_frames, m_frame_start, m_frame_gap});
  }
}

void GapMonitor::report(std::FILE* out) const {
  for (const GapFrame& frame : m_gap_frames) {
    std::fprintf(out, "qx_read: frame %d (at %.6f s) was measured across a gap of %.3f ms\n",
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
                 "qx_read: %zu of %d frames were measured across a gap longer than one tick: "
                 "their text may be wrong\n",
                 m_gap_frames.size(), m_frames);
  }
}

}  // namespace app
