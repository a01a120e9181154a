// A line given as a list of changes in memory, for tests and generated recordings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lines/line_source.h"

namespace lines {

class EventListSource final : public LineSource {
 public:
  // `events` in time order; the line ends at `end` (in ticks of `base`).
  EventListSource(std::vector<LineEvent> events, std::uint64_t end,
                  TimeBase base = TimeBase{1, 1'000'000})
      : m_events(std::move(events)), m_end(end), m_base(base) {}

  // The level before the first change (high unless set).
  void set_initial_level(std::uint8_t level) { m_initial = level; }
  // The source fails with `error` once it has handed out `changes` changes, as a recording
  // cut short does.
  void fail_after(std::size_t changes, std::string error) {
    m_fail_after = changes;
    m_error = std::move(error);
  }

  TimeBase time_base() const override { return m_base; }
  std::uint8_t initial_level() const override { return m_initial; }

  LineStatus next(LineEvent& event) override {
    if (m_next == m_fail_after) return LineStatus::error;
    if (m_next < m_events.size()) {
      event = m_events[m_next++];
      return LineStatus::change;
    }
    event = LineEvent{m_end, event.level};
    return LineStatus::end;
  }

  const std::string& error() const override { return m_error; }

 private:
  std::vector<LineEvent> m_events;
  std::uint64_t m_end;
  TimeBase m_base;
  std::size_t m_next = 0;
  std::uint8_t m_initial = 1;
  std::size_t m_fail_after = SIZE_MAX;
  std::string m_error;
};

// Builds a line from runs: `idle` ticks high, then runs low, high, low... (first low), then
// `idle` high again; repeated per frame.
class LineBuilder {
 public:
  // The line starts at `initial` (high unless said).
  explicit LineBuilder(std::uint8_t initial = 1) : m_level(initial) {}
  LineBuilder& idle(std::uint64_t ticks) {
    set(1);
    m_now += ticks;
    return *this;
  }
  LineBuilder& low(std::uint64_t ticks) {
    set(0);
    m_now += ticks;
    return *this;
  }
  LineBuilder& high(std::uint64_t ticks) { return idle(ticks); }
  // Alternating runs, the first low.
  LineBuilder& frame(const std::vector<std::uint64_t>& runs) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      set(i % 2 == 0 ? 0 : 1);
      m_now += runs[i];
    }
    set(1);
    return *this;
  }
  std::uint64_t now() const { return m_now; }
  const std::vector<LineEvent>& events() const { return m_events; }
  EventListSource build(TimeBase base = TimeBase{1, 1'000'000}) const {
    return EventListSource(m_events, m_now, base);
  }

 private:
  void set(std::uint8_t level) {
    if (level == m_level) return;
    m_events.push_back(LineEvent{m_now, level});
    m_level = level;
  }
  std::vector<LineEvent> m_events;
  std::uint64_t m_now = 0;
  std::uint8_t m_level = 1;
};

}  // namespace lines
