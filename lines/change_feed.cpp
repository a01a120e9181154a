/*
 * Hands line changes from a producer to a consumer through a bounded ring guarded by one mutex,
 * with one condition variable for both sides. The producer calls put and ends with finish; the
 * consumer drains with take and may sleep in wait_for between takes. close turns later puts away
 * and wakes a producer waiting for room. SampleFeeder sits on the producer's side, collecting
 * changes found in sample blocks into batches for put.
 */
#include "lines/change_feed.h"

#include <algorithm>
#include <chrono>

namespace lines {

// A capacity of 0 becomes 1, since the ring index is taken modulo the capacity.
ChangeFeed::ChangeFeed(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1)),
      m_ring(std::make_unique<LineEvent[]>(m_capacity)) {}

ChangeFeed::Put ChangeFeed::put(const LineEvent* changes, std::size_t count, std::uint64_t known,
                                WhenFull when_full) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_closed) return Put::closed;
  // All or nothing: the test precedes any copying, so a refused put leaves the ring as it was.
  if (when_full == WhenFull::return_full && count > room()) return Put::full;
  while (count > 0) {
    if (room() == 0) {
      // Earlier rounds may have stored changes not yet announced; a consumer asleep in take must
      // hear of them, or neither side would move.
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return room() > 0 || m_closed; });
      if (m_closed) return Put::closed;
    }
    const std::size_t n = std::min(count, room());
    // With capacity 4, m_first 3 and m_count 2, the next change goes to slot (3 + 2) % 4 = 1.
    for (std::size_t i = 0; i < n; ++i) m_ring[(m_first + m_count + i) % m_capacity] = changes[i];
    m_count += n;
    changes += n;
    count -= n;
  }
  m_known = std::max(m_known, known);
  ++m_puts;
  lock.unlock();
  m_changed.notify_all();
  return Put::ok;
}

void ChangeFeed::finish(std::uint64_t known, const std::string& failure) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_known = std::max(m_known, known);
    m_failure = failure;
    m_finished = true;
    // Counted like a put, so that wait_for returns for the end too.
    ++m_puts;
  }
  m_changed.notify_all();
}

ChangeFeed::Take ChangeFeed::take(LineEvent* out, std::size_t room, std::size_t& count,
                                  WhenEmpty when_empty) {
  count = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (when_empty == WhenEmpty::wait)
    m_changed.wait(lock, [this] { return m_count > 0 || m_finished; });
  // Noted under the lock that guards the ring: a put after this take makes the counts differ, and
  // wait_for returns at once.
  m_seen = m_puts;
  m_known_taken = m_known;
  // The end or failure is told only once the ring is empty, so changes stored before finish come
  // out first.
  if (m_count == 0) {
    if (!m_finished) return Take::pending;
    return m_failure.empty() ? Take::ended : Take::failed;
  }
  count = std::min(room, m_count);
  for (std::size_t i = 0; i < count; ++i) out[i] = m_ring[(m_first + i) % m_capacity];
  m_first = (m_first + count) % m_capacity;
  m_count -= count;
  lock.unlock();
  m_changed.notify_all();  // a producer waiting for room
  return Take::changes;
}

std::string ChangeFeed::failure() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}

void ChangeFeed::wait_for(std::uint64_t timeout_ns) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, std::chrono::nanoseconds(timeout_ns),
                     [this] { return m_puts != m_seen || m_closed; });
}

void ChangeFeed::close() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

void ChangeFeed::reset() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_first = 0;
  m_count = 0;
  m_known = 0;
  m_known_taken = 0;
  m_puts = 0;
  m_seen = 0;
  m_finished = false;
  m_closed = false;
  m_failure.clear();
}

SampleFeeder::SampleFeeder(ChangeFeed& feed, unsigned channel, unsigned unit_size,
                           ChangeFeed::WhenFull when_full)
    : m_feed(feed), m_changes(channel, unit_size), m_when_full(when_full) {}

ChangeFeed::Put SampleFeeder::add(const std::uint8_t* data, std::size_t samples) {
  m_changes.begin_block(data, samples);
  while (m_changes.next(m_batch[m_filled])) {
    if (++m_filled < kBatch) continue;
    // A full batch: the line is known up to its last change.
    const ChangeFeed::Put put =
        m_feed.put(m_batch, m_filled, m_batch[m_filled - 1].time + 1, m_when_full);
    // Emptied whatever put answered, as the next change needs a free slot in m_batch.
    m_filled = 0;
    if (put != ChangeFeed::Put::ok) return put;
  }
  return ChangeFeed::Put::ok;
}

ChangeFeed::Put SampleFeeder::publish() {
  // Even an empty batch is put: it raises the known time to the samples seen so far.
  const ChangeFeed::Put put = m_feed.put(m_batch, m_filled, m_changes.samples(), m_when_full);
  m_filled = 0;
  return put;
}

ChangeFeed::Put SampleFeeder::add_and_publish(const std::uint8_t* data, std::size_t samples) {
  const ChangeFeed::Put put = add(data, samples);
  return put == ChangeFeed::Put::ok ? publish() : put;
}

}  // namespace lines
