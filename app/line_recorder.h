// QX_RECORD: what pin 13 did from the start of reception, as a VCD (PATH.vcd) in a timescale
// that replays it exactly, or as a sigrok session file (PATH.sr) at a sample rate the
// launcher chooses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/output.h"
#include "app/settings.h"
#include "lines/line_source.h"
#include "lines/sigrok/sigrok_family.h"
#include "lines/vcd/vcd_timescale.h"
#include "lines/vcd/vcd_writer.h"
#include "pc/units.h"
#include "pc/watchers.h"

namespace app {

// The rate a session file records a line at when the line has none of its own.
constexpr std::uint64_t kRecordRateHz = 1'000'000;

// How a line's times come: as samples at a rate (a session, a logic analyzer), or as stamps
// (a VCD, the handset, a live line).
enum class LineSampling { sampled, stamped };

// The finest rate a recording needs: the emulated PC's own step, its unit. No change takes
// effect between two units, so at this rate every change is on a sample of its own time.
constexpr std::uint64_t kFinestRecordRateHz = pc::kUnitsPerSecond;

// The sample rate that records a line of time base `base` in a session: a sampled line's own
// rate (every change stays on its sample) up to kFinestRecordRateHz (a session that claims
// more, 1 THz, has its changes at the PC's units all the same), else the line's own ticks
// when they make whole hertz up to kRecordRateHz (a VCD in us), else kRecordRateHz.
inline std::uint64_t record_rate(lines::TimeBase base, LineSampling sampling) {
  const bool whole = base.numerator != 0 && base.denominator % base.numerator == 0;
  const std::uint64_t rate = whole ? base.denominator / base.numerator : 0;
  if (whole && sampling == LineSampling::sampled) return std::min(rate, kFinestRecordRateHz);
  if (whole && rate <= kRecordRateHz) return rate;
  return kRecordRateHz;
}

// The timescale a VCD records a line of resolution `step` in (LineSource::resolution(): each
// change's time a whole number of steps), each change at exactly the emulated time it took
// effect: the coarsest that VCD has of which the step is a whole number (1 us for a line
// sampled at 1 MHz, 100 ns for the handset), so that a reader that samples the file at its
// timescale has no more to do than the line needs; else 1 ns when the steps are whole
// nanoseconds, else 10 ps, which is shorter than the PC's unit, so that each unit has a tick
// of its own (and 2^64 of them outlast the PC's clock).
inline lines::TimeBase record_timescale(lines::TimeBase step) {
  using Wide = unsigned __int128;
  for (const auto& [unit, per_second] : lines::kVcdUnits) {
    for (const std::uint64_t multiple : {100, 10, 1}) {
      if (step.denominator != 0 &&
          Wide{step.numerator} * per_second % (Wide{step.denominator} * multiple) == 0) {
        return lines::TimeBase{multiple, per_second};
      }
    }
  }
  const bool whole_ns =
      step.denominator != 0 && Wide{step.numerator} * 1'000'000'000 % step.denominator == 0;
  if (whole_ns) return lines::TimeBase{1, 1'000'000'000};
  return lines::TimeBase{10, 1'000'000'000'000};
}

// The program reads its line once per port access, an access taking a microsecond of
// emulated time from 0, so a change takes effect at the first read at or after it: a
// recording whose changes are moved up to that grid replays as the exact one does, byte for
// byte. A live line's VCD is written in it: the line's own steps are nanoseconds (the rig,
// GPIO, the parallel port's host clock) or an analyzer's samples, and a VCD in 1 ns has a
// reader that samples it at its timescale (PulseView, sigrok's VCD input) hold a thousand
// samples for each the program can tell apart.
constexpr lines::TimeBase kReadGrid{1, 1'000'000};
static_assert(pc::kPortAccessTime == pc::microseconds(1));

// The first tick of `base` whose time, as a replay reads it (rounded up to units), is not
// before `at`: a change played back is never early, and a line's changes land back on their
// own ticks. False when the tick is past 64 bits.
inline bool tick_at(pc::Units at, lines::TimeBase base, std::uint64_t& tick) {
  if (at <= 0) {
    tick = 0;
    return true;
  }
  const unsigned __int128 before =
      static_cast<unsigned __int128>(at - 1) * base.denominator /
      (static_cast<unsigned __int128>(base.numerator) * pc::kUnitsPerSecond);
  if (before >= UINT64_MAX) return false;
  tick = static_cast<std::uint64_t>(before) + 1;
  return true;
}

// The same for a sample at `rate`.
inline std::uint64_t sample_at(pc::Units at, std::uint64_t rate) {
  std::uint64_t sample = 0;
  tick_at(at, lines::TimeBase{1, rate}, sample);
  return sample;
}

// Told of each change of pin 13, and (every second of a live line) of the time, when what it
// has recorded goes to its file.
class LineRecorder final : public Output {
 public:
  // The status a recording that fails gives the run.
  static constexpr int kFailedStatus = 2;

  // `rate`: the sample rate of a session file; `timescale`: a VCD's (record_timescale()).
  bool open(const std::string& path, std::uint8_t initial_level, std::uint64_t rate,
            lines::TimeBase timescale = lines::TimeBase{1, 1'000'000'000}) {
    m_session = record_format(path) == RecordFormat::session;
    m_path = path;
    m_rate = rate;
    m_timescale = timescale;
    if (m_session) {
      // The session writer comes with the sigrok family, loaded for it.
      m_sr = lines::load_session_writer(path, m_error);
      m_ok = m_sr != nullptr;
      return m_ok && m_sr->open(path, rate, initial_level);
    }
    return m_vcd.open(path, timescale, initial_level);
  }
  // (An allocation that fails while recording stops the recording, with a line at its close;
  // reception goes on.)
  void changed(pc::Units at, std::uint8_t level) {
    if (!m_ok) return;
    try {
      std::uint64_t tick = 0;
      m_ok = m_session ? session_sample(at, tick) && m_sr->change(tick, level)
                       : vcd_tick(at, tick) && m_vcd.change(tick, level);
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }

  // As an output: a live line's recording goes to its file every second.
  Hears hears() const override { return {.changes = true, .ticks = m_live}; }
  void run_started(const RunStart& start) override { m_live = start.live; }
  void line_changed(pc::Units at, std::uint8_t level) override { changed(at, level); }
  void tick(pc::Units now) override { flush(now); }
  std::vector<OutputFailure> close(const Closing& closing) override {
    if (close(closing.end)) return {};
    return {{kFailedStatus, error()}};
  }

  // The line has held its level up to `now`: the recording up to then goes to the file.
  bool flush(pc::Units now) {
    if (!m_ok) return false;
    try {
      std::uint64_t sample = 0;
      m_ok = m_session ? session_sample(now, sample) && m_sr->flush(sample) : m_vcd.flush();
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
    return m_ok;
  }
  // Ends the recording at `end` and closes its file; false with error() set when it failed.
  bool close(pc::Units end) {
    try {
      return close_at(end);
    } catch (const std::bad_alloc&) {
      out_of_memory();
      return false;
    }
  }
  const std::string& error() const {
    if (!m_error.empty() || (m_session && m_sr == nullptr)) return m_error;
    return m_session ? m_sr->error() : m_vcd.error();
  }

 private:
  bool close_at(pc::Units end) {
    std::uint64_t tick = 0;
    if (m_session) {
      if (m_sr == nullptr) return false;
      // The recording closes at its last change when its end cannot be counted.
      const bool at_end = session_sample(end, tick);
      return m_sr->close(at_end ? tick : 0) && m_ok && at_end;
    }
    // The recording closes at its last change when its end cannot be written.
    const bool at_end = vcd_tick(end, tick);
    const bool closed = m_vcd.close(at_end ? tick : m_last_tick);
    return m_ok && at_end && closed;
  }
  void out_of_memory() {
    m_ok = false;
    try {
      if (m_error.empty()) m_error = m_path + ": not enough memory to go on recording the line";
    } catch (const std::bad_alloc&) {
      // (Said without the file's name, then.)
    }
  }
  bool session_sample(pc::Units at, std::uint64_t& sample) {
    if (tick_at(at, lines::TimeBase{1, m_rate}, sample)) return true;
    if (m_error.empty()) {
      m_error = m_path + ": the line went on past what a session at " + std::to_string(m_rate) +
                " Hz can count";
    }
    return false;
  }
  bool vcd_tick(pc::Units at, std::uint64_t& tick) {
    if (tick_at(at, m_timescale, tick)) {
      m_last_tick = tick;
      return true;
    }
    if (m_error.empty()) {
      std::string scale;
      lines::VcdWriter::timescale(m_timescale, scale);
      m_error = m_path + ": the line went on past what a VCD in " + scale + " steps can hold";
    }
    return false;
  }

  lines::VcdWriter m_vcd;
  std::unique_ptr<lines::SessionWriter> m_sr;  // a session's
  bool m_session = false;
  std::string m_path;
  std::string m_error;
  std::uint64_t m_rate = kRecordRateHz;
  lines::TimeBase m_timescale;
  std::uint64_t m_last_tick = 0;
  bool m_ok = true;
  bool m_live = false;
};

}  // namespace app
