// Tells a watcher the emulated time every so often, for a display of progress: once at the
// first access at or after each multiple of the period (once, however many a jump passes).
#pragma once

#include "pc/units.h"

namespace pc {

class ProgressWatcher {
 public:
  virtual ~ProgressWatcher() = default;
  virtual void progressed(Units now) = 0;
};

class ProgressPacer {
 public:
  // `watcher` (not owned; null: none) from `now` on, every `every` (0: a second).
  void watch(ProgressWatcher* watcher, Units every, Units now) {
    m_watcher = watcher;
    m_every = every > 0 ? every : seconds(1);
    m_next = watcher == nullptr ? kNever : (now / m_every + 1) * m_every;
  }
  // When the watcher is next due; kNever without one.
  Units next() const { return m_next; }
  // At `now`, when due: tells the watcher, and true (the next time has moved).
  bool tell(Units now) {
    if (now < m_next) return false;
    m_next = (now / m_every + 1) * m_every;
    m_watcher->progressed(now);
    return true;
  }

 private:
  ProgressWatcher* m_watcher = nullptr;
  Units m_every = seconds(1);
  Units m_next = kNever;
};

}  // namespace pc
