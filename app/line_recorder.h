// QX_RECORD: what pin 13 did from the start of reception, as a VCD in ns (PATH.vcd, or any
// other name) or as a sigrok session file (PATH.sr) at a sample rate the launcher chooses.
#pragma once

#include <cstdint>
#include <string>

#include "lines/line_source.h"
#include "lines/sr_writer.h"
#include "lines/vcd_writer.h"
#include "pc/host_time.h"
#include "pc/pc.h"

namespace app {

// The rate a session file records a line at when the line has none of its own.
constexpr std::uint64_t kRecordRateHz = 1'000'000;

// True when `path` names a sigrok session file.
inline bool is_session_path(const std::string& path) {
  return path.size() > 3 && path.compare(path.size() - 3, 3, ".sr") == 0;
}

// The sample rate that records a line of time base `base` in a session: a sampled line's own
// rate (every change stays on its sample), else the line's own ticks when they make whole
// hertz up to kRecordRateHz (a VCD in us), else kRecordRateHz.
inline std::uint64_t record_rate(lines::TimeBase base, bool sampled) {
  const bool whole = base.numerator != 0 && base.denominator % base.numerator == 0;
  const std::uint64_t rate = whole ? base.denominator / base.numerator : 0;
  if (whole && (sampled || rate <= kRecordRateHz)) return rate;
  return kRecordRateHz;
}

// The first sample at `rate` whose time, as a replay reads it (rounded up to units), is not
// before `at`: a change played back is never early, and a sampled line's changes land back
// on their own samples.
inline std::uint64_t sample_at(pc::Units at, std::uint64_t rate) {
  if (at <= 0) return 0;
  const unsigned __int128 before = static_cast<unsigned __int128>(at - 1) * rate /
                                   static_cast<std::uint64_t>(pc::kUnitsPerSecond);
  return static_cast<std::uint64_t>(before) + 1;
}

class LineRecorder final : public pc::LineWatcher {
 public:
  // `rate`: the sample rate of a session file (a VCD is in ns whatever it is).
  bool open(const std::string& path, std::uint8_t initial_level, std::uint64_t rate) {
    m_session = is_session_path(path);
    m_rate = rate;
    if (m_session) return m_sr.open(path, rate, initial_level);
    return m_vcd.open(path, lines::TimeBase{1, 1'000'000'000}, initial_level);
  }
  void changed(pc::Units at, std::uint8_t level) override {
    if (!m_ok) return;
    m_ok = m_session ? m_sr.change(sample_at(at, m_rate), level)
                     : m_vcd.change(pc::ns_from_units(at), level);
  }
  bool close(pc::Units end) {
    const bool closed =
        m_session ? m_sr.close(sample_at(end, m_rate)) : m_vcd.close(pc::ns_from_units(end));
    return m_ok && closed;
  }
  const std::string& error() const { return m_session ? m_sr.error() : m_vcd.error(); }

 private:
  lines::VcdWriter m_vcd;
  lines::SrWriter m_sr;
  bool m_session = false;
  std::uint64_t m_rate = kRecordRateHz;
  bool m_ok = true;
};

}  // namespace app
