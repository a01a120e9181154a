#include "pc/line_input.h"

#include <algorithm>
#include <string>

namespace pc {

LineInput::Event LineInput::connect(lines::LineSource* source, Units now, const HostTime* host) {
  m_source = source;
  m_host = host;
  m_timing = source != nullptr ? source->timing() : lines::LineTiming::recorded;
  m_initial_level = 1;
  m_next_change = kNever;
  m_next_level = 1;
  m_last_change = now;
  m_known_until = kNever;
  m_next_event = kNever;
  m_ended = false;
  m_end = kNever;
  m_failed = false;
  m_holding = false;
  m_error.clear();
  if (source == nullptr) return Event::none;
  m_base = source->time_base();
  m_units_per_tick = 0;
  if (m_base.denominator != 0 &&
      m_base.numerator <= static_cast<std::uint64_t>(kNever / kUnitsPerSecond) &&
      m_base.numerator * static_cast<std::uint64_t>(kUnitsPerSecond) % m_base.denominator == 0) {
    m_units_per_tick = static_cast<Units>(
        m_base.numerator * static_cast<std::uint64_t>(kUnitsPerSecond) / m_base.denominator);
    m_most_ticks = static_cast<std::uint64_t>(kNever / m_units_per_tick);
  }
  m_initial_level = source->initial_level();
  m_start = now;
  if (m_timing == lines::LineTiming::timestamped) {
    m_origin = source->begin();
    m_known_until = now;  // nothing is known until the source says so
  }
  const Event event = fetch(now);
  // An error before the first change leaves the line idle at once.
  if (event == Event::failed) {
    m_initial_level = 1;
    m_next_change = kNever;
    m_next_event = kNever;
  }
  return event;
}

LineInput::Event LineInput::advance(Units t) {
  m_last_change = m_next_change;
  return fetch(t);
}

Units LineInput::time_of(std::uint64_t stamp) const {
  switch (m_timing) {
    case lines::LineTiming::recorded:
      break;
    case lines::LineTiming::timestamped: {
      if (stamp <= m_origin) return m_start;
      const Units since = units_of(stamp - m_origin);
      return since >= kClockEnd - m_start ? kNever : m_start + since;
    }
    case lines::LineTiming::host_clock:
      if (m_host != nullptr) return m_host->at(stamp);
      break;
  }
  return units_of(stamp);
}

std::uint64_t LineInput::stamp_at(Units at) const {
  if (at <= m_start) return m_origin;
  const unsigned __int128 ticks = static_cast<unsigned __int128>(at - m_start) *
                                  m_base.denominator /
                                  (static_cast<unsigned __int128>(m_base.numerator) *
                                   static_cast<std::uint64_t>(kUnitsPerSecond));
  return ticks >= UINT64_MAX - m_origin ? UINT64_MAX : m_origin + static_cast<std::uint64_t>(ticks);
}

LineInput::Event LineInput::fail(const std::string& why, Units learned_at, Units held_until) {
  m_error = why;
  m_source = nullptr;
  m_failed = true;
  m_known_until = kNever;
  // The read in progress still sees the last level, and so does every read up to where the
  // source knew it held; the ones after it see idle.
  m_next_change = std::max(learned_at + 1, std::min(held_until, kClockEnd - 1));
  m_next_level = 1;
  m_failed_at = m_next_change;
  return Event::failed;
}

LineInput::Event LineInput::past_clock(std::uint64_t stamp, Units learned_at) {
  return fail(m_source->name() + ": a time of " + std::to_string(stamp) + " of its ticks (" +
                  std::to_string(m_base.numerator) + "/" + std::to_string(m_base.denominator) +
                  " s) is past the emulated clock's range of " + std::to_string(kClockEndSeconds) +
                  " s",
              learned_at, 0);
}

void LineInput::wait(Units t, Units ahead) {
  if (!m_holding) {
    if (ahead > t) {
      m_source->wait_for(stamp_at(ahead), kIdleWaitNs);
    } else {
      m_source->wait(kWaitNs);
    }
    return;
  }
  const std::uint64_t now = m_hold_clock->monotonic_ns();
  const std::uint64_t due = m_held_from_ns + ns_from_units(t - m_end) + 1;
  // A whole wait at a time, so that the host gets well past the read: a wake-up a wait.
  if (due > now) m_hold_clock->sleep_until(now + kHoldWaitNs);
}

void LineInput::hold_to_host() {
  const std::uint64_t now = m_hold_clock->monotonic_ns();
  const std::uint64_t since = now > m_held_from_ns ? now - m_held_from_ns : 0;
  // (Held up to the clock's end at most: a sum past it would not fit.)
  const Units until = since >= static_cast<std::uint64_t>(kClockEndSeconds) * 1'000'000'000 ||
                              units_from_ns(since) >= kClockEnd - m_end
                          ? kClockEnd
                          : m_end + units_from_ns(since);
  m_known_until = std::max(m_known_until, until);
  m_next_event = m_known_until;
}

LineInput::Event LineInput::stop() {
  m_holding = false;
  m_end = std::max(m_known_until, m_last_change);
  m_known_until = kNever;
  m_next_event = kNever;
  m_source = nullptr;
  m_ended = true;
  return Event::ended;
}

LineInput::Event LineInput::fetch(Units learned_at) {
  const Event event = take_next(learned_at);
  m_next_event = m_next_change != kNever ? m_next_change : m_known_until;
  return event;
}

LineInput::Event LineInput::take_next(Units learned_at) {
  m_next_change = kNever;
  if (m_source == nullptr) return Event::none;
  lines::LineEvent event;
  switch (m_source->next(event)) {
    case lines::LineStatus::change: {
      const Units at = time_of(event.time);
      if (at >= kClockEnd) return past_clock(event.time, learned_at);
      m_next_change = std::max(at, m_last_change);
      // A change that comes in behind the horizon the source gave before (its stamp was
      // already read past) takes effect where the line was not yet known: every read before
      // saw the line without it, and so does a recording of it.
      if (m_timing == lines::LineTiming::timestamped && m_next_change < m_known_until) {
        m_next_change = m_known_until;
        ++m_late_changes;
      }
      m_next_level = event.level != 0 ? 1 : 0;
      return Event::none;
    }
    case lines::LineStatus::pending:
      switch (m_timing) {
        case lines::LineTiming::timestamped:
          // Nothing more up to the horizon: reads before it see the line as it is.
          m_known_until =
              std::max(m_known_until, std::min(time_of(m_source->horizon()), kClockEnd));
          return Event::none;
        case lines::LineTiming::host_clock:
          // Asked again at the next read of the line.
          return Event::none;
        case lines::LineTiming::recorded:
          // A recording that says so has ended with its last change.
          m_end = m_last_change;
          break;
      }
      break;
    case lines::LineStatus::end: {
      const Units at = time_of(event.time);
      if (at >= kClockEnd) return past_clock(event.time, learned_at);
      m_end = std::max(at, m_last_change);
      break;
    }
    case lines::LineStatus::error:
      return fail(m_source->error(), learned_at, time_of(m_source->held_until()));
  }
  m_source = nullptr;
  m_ended = true;
  if (m_timing == lines::LineTiming::timestamped && m_hold_clock != nullptr) {
    // From its end on the line holds its level as the host clock runs.
    m_holding = true;
    m_held_from_ns = m_hold_clock->monotonic_ns();
    m_known_until = std::max(m_known_until, m_end);
  } else {
    m_known_until = kNever;
  }
  return Event::ended;
}

}  // namespace pc
