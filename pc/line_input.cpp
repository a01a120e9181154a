#include "pc/line_input.h"

#include <algorithm>

namespace pc {

LineInput::Event LineInput::connect(lines::LineSource* source, Units now, const HostTime* host) {
  m_source = source;
  m_host = host;
  m_live = source != nullptr && source->live();
  m_initial_level = 1;
  m_next_change = kNever;
  m_next_level = 1;
  m_last_change = now;
  m_ended = false;
  m_end = kNever;
  m_failed = false;
  m_error.clear();
  if (source == nullptr) return Event::none;
  m_base = source->time_base();
  m_initial_level = source->initial_level();
  const Event event = fetch(now);
  // An error before the first change leaves the line idle at once.
  if (event == Event::failed) {
    m_initial_level = 1;
    m_next_change = kNever;
  }
  return event;
}

LineInput::Event LineInput::advance(Units t) {
  m_last_change = m_next_change;
  return fetch(t);
}

Units LineInput::time_of(std::uint64_t stamp) const {
  return m_live && m_host != nullptr ? m_host->at(stamp) : to_units(stamp, m_base);
}

LineInput::Event LineInput::fetch(Units learned_at) {
  m_next_change = kNever;
  if (m_source == nullptr) return Event::none;
  lines::LineEvent event;
  switch (m_source->next(event)) {
    case lines::LineStatus::change:
      m_next_change = std::max(time_of(event.time), m_last_change);
      m_next_level = event.level != 0 ? 1 : 0;
      return Event::none;
    case lines::LineStatus::pending:
      // Nothing known yet: a live source is asked again at the next read of the line; a
      // recording that says so has ended with its last change.
      if (m_live) return Event::none;
      m_end = m_last_change;
      break;
    case lines::LineStatus::end:
      m_end = std::max(time_of(event.time), m_last_change);
      break;
    case lines::LineStatus::error:
      m_error = m_source->error();
      m_source = nullptr;
      m_failed = true;
      // The read in progress still sees the last level; the ones after it see idle.
      m_next_change = learned_at + 1;
      m_next_level = 1;
      return Event::failed;
  }
  m_source = nullptr;
  m_ended = true;
  return Event::ended;
}

}  // namespace pc
