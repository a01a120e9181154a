// Tells watchers the emulated time every so often, each at its own period and apart from the
// others: a display of progress, a live recording flushed to its file. Each is told once at
// the first access at or after each multiple of its period (once, however many a jump
// passes); one watcher's coming or going leaves the others' times as they were.
#pragma once

#include <algorithm>
#include <vector>

#include "pc/units.h"
#include "pc/watchers.h"

namespace pc {

class ProgressPacer {
 public:
  // `watcher` (not owned) is told from `now` on, every `every` (0: a second). A watcher
  // watching already keeps its place and takes the new period from `now`.
  void watch(ProgressWatcher* watcher, Units every, Units now) {
    if (watcher == nullptr) return;
    every = every > 0 ? every : seconds(1);
    const Job job{watcher, every, (now / every + 1) * every};
    const auto found = find(watcher);
    if (found != m_jobs.end()) {
      *found = job;
    } else {
      m_jobs.push_back(job);
    }
    update_next();
  }
  // `watcher` is told no more.
  void unwatch(ProgressWatcher* watcher) {
    const auto found = find(watcher);
    if (found != m_jobs.end()) m_jobs.erase(found);
    update_next();
  }
  // When the first watcher is next due; kNever without one.
  Units next() const { return m_next; }
  // At `now`, when one is due: tells each watcher due, in the order they came, and true (the
  // next time has moved).
  bool tell(Units now) {
    if (now < m_next) return false;
    // (By place, not by iterator: a watcher told may come or go.)
    for (std::size_t i = 0; i < m_jobs.size(); ++i) {
      Job& job = m_jobs[i];
      if (now < job.next) continue;
      job.next = (now / job.every + 1) * job.every;
      job.watcher->progressed(now);
    }
    update_next();
    return true;
  }

 private:
  struct Job {
    ProgressWatcher* watcher;
    Units every;
    Units next;
  };
  std::vector<Job>::iterator find(ProgressWatcher* watcher) {
    return std::find_if(m_jobs.begin(), m_jobs.end(),
                        [watcher](const Job& job) { return job.watcher == watcher; });
  }
  void update_next() {
    m_next = kNever;
    for (const Job& job : m_jobs) m_next = std::min(m_next, job.next);
  }

  std::vector<Job> m_jobs;
  Units m_next = kNever;
};

}  // namespace pc
