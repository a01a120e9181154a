// The changes of a line passed from the thread that finds them in samples to the thread that
// reads them: a bounded queue of changes, how far the line is known, and how it ended.
//
// One thread puts, one takes. A producer that must not be held up (a logic analyzer, whose
// samples come when they come) puts without waiting: a put that finds no room takes nothing
// and says so, and the producer gives up (an overrun). One that may wait (a file read ahead)
// waits for room. The reader takes the changes in order, a batch at a time; when there are
// none it can tell how far the line is known, or wait without spinning for the producer.
//
// SampleFeeder scans blocks of samples of one channel (lines/sample_changes.h) into a feed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lines/line_source.h"
#include "lines/sample_changes.h"

namespace lines {

class ChangeFeed {
 public:
  // `capacity`: the changes it holds at most.
  explicit ChangeFeed(std::size_t capacity);
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  enum class Put { ok, full, closed };
  // What a put does that finds too little room: waits for it as long as the reader is there,
  // or takes nothing and returns full.
  enum class WhenFull { wait, return_full };
  // Appends `count` changes (each after those put before) and says that the line is now known
  // up to sample `known` (every change stamped before it has been put). Once the reader has
  // gone, closed.
  Put put(const LineEvent* changes, std::size_t count, std::uint64_t known, WhenFull when_full);
  // No more changes after those put: the line ends at sample `known` (`failure` empty), or it
  // fails there for `failure` (one line).
  void finish(std::uint64_t known, const std::string& failure);

  enum class Take { changes, pending, ended, failed };
  // What a take does that finds no changes put yet: waits for them, or returns pending.
  enum class WhenEmpty { wait, return_pending };
  // Moves up to `room` of the changes put to `out`, setting `count` (changes). None put, and
  // none to come: ended or failed, once every change has been taken.
  Take take(LineEvent* out, std::size_t room, std::size_t& count, WhenEmpty when_empty);
  // The samples the line was known for at the reader's last take: after a take that found no
  // changes, every change stamped before this has been taken; after the end, the line's end.
  std::uint64_t known() const { return m_known_taken; }
  // After failed: why.
  std::string failure() const;
  // Waits until something has been put or the producer has finished since the reader last
  // took, or `timeout_ns` has passed.
  void wait_for(std::uint64_t timeout_ns);
  // The reader goes: a producer waiting for room, and every put after, gets closed.
  void close();
  // Empty and open again, for another run of puts (when no producer is using it).
  void reset();

 private:
  std::size_t room() const { return m_capacity - m_count; }

  const std::size_t m_capacity;
  const std::unique_ptr<LineEvent[]> m_ring;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_first = 0;  // the oldest change held
  std::size_t m_count = 0;
  std::uint64_t m_known = 0;
  std::uint64_t m_known_taken = 0;  // the reader's own
  std::uint64_t m_puts = 0;         // puts and the finish so far
  std::uint64_t m_seen = 0;         // m_puts when the reader last took
  bool m_finished = false;
  bool m_closed = false;
  std::string m_failure;
};

// Turns blocks of samples into changes of one channel, put into a feed a batch at a time.
class SampleFeeder {
 public:
  // `when_full`: how the feed is put into (ChangeFeed::put).
  SampleFeeder(ChangeFeed& feed, unsigned channel, unsigned unit_size,
               ChangeFeed::WhenFull when_full);

  // As SampleChanges::start_at.
  void start_at(std::uint64_t index) { m_changes.start_at(index); }
  // The changes of `samples` samples at `data` (after those before), put a full batch at a
  // time; the rest wait for the next full batch or publish(). Not ok: the feed was full or
  // has closed.
  ChangeFeed::Put add(const std::uint8_t* data, std::size_t samples);
  // After add(): `samples` more samples the same as the last one added (a run: no change).
  void repeat_last(std::uint64_t samples) { m_changes.repeat_last(samples); }
  // Puts the changes held, and the line is known to the end of the samples added.
  ChangeFeed::Put publish();
  // add(), then publish() when it was ok.
  ChangeFeed::Put add_and_publish(const std::uint8_t* data, std::size_t samples);
  // Samples handed over so far (counting from the first index).
  std::uint64_t samples() const { return m_changes.samples(); }

 private:
  static constexpr std::size_t kBatch = 1024;

  ChangeFeed& m_feed;
  SampleChanges m_changes;
  const ChangeFeed::WhenFull m_when_full;
  LineEvent m_batch[kBatch];
  std::size_t m_filled = 0;
};

}  // namespace lines
