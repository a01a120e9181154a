// A line whose level lives in shared memory: the test rig for live capture.
//
// A generator process (qx_linegen) plays a handset or a recording against the host clock.
// It publishes each change stamped with its own time (CLOCK_MONOTONIC ns, the time it is
// scheduled for), and as host time passes its horizon: the time up to which it has
// published every change. The program reads the line as a timestamped live source: exact
// whatever the generator's own lateness. The line is a file (under /dev/shm, or any path on a
// file system that can be mapped): a small header and a single-producer, single-consumer
// ring of (time in ns, level) changes with atomic indices; a reader at the horizon sleeps on
// a futex that the writer wakes. One writer and one reader at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lines/host_clock.h"
#include "lines/line_source.h"

namespace lines {

// Who reads the line: nobody yet, a reader now, or a reader that has gone away.
enum class SharedLineReader : std::uint32_t { none = 0, attached = 1, detached = 2 };

class SharedLineWriter {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 4096;

  // Creates the line at `path` (replacing a stale one) with room for `capacity` changes, a
  // power of two. The file appears whole: a reader never sees it half made. Null with
  // `error` set (one line naming the path) when it cannot be made.
  static std::unique_ptr<SharedLineWriter> create(const std::string& path,
                                                  std::uint8_t initial_level,
                                                  std::uint32_t capacity, std::string& error);
  // Removes the file (a reader that has it open keeps reading what it has).
  ~SharedLineWriter();
  SharedLineWriter(const SharedLineWriter&) = delete;
  SharedLineWriter& operator=(const SharedLineWriter&) = delete;

  // Publishes a change stamped `ns` (CLOCK_MONOTONIC, never earlier than the one before).
  // False when the ring is full: the reader has not taken enough yet; try again later.
  bool publish(std::uint64_t ns, std::uint8_t level);
  // Every change stamped up to `ns` has been published (never earlier than before).
  void advance(std::uint64_t ns);
  // No more changes; the line ends at `end_ns`. The reader sees the end after the changes.
  void finish(std::uint64_t end_ns);

  SharedLineReader reader() const;
  // A reader attached whose process has ended without detaching (killed): it holds a lock on
  // the file while attached, which the kernel drops with it. A system call: for a look now
  // and then.
  bool reader_died() const;
  // Empty while the line's file is whole and at its path; else one line naming it that says
  // why the line cannot go on (it was cut, or replaced by another file). An access to a cut
  // file finds zeros instead of ending the process: reader and writer both stop with this.
  std::string damage() const;
  std::uint32_t capacity() const { return m_capacity; }
  const std::string& path() const { return m_path; }

 private:
  struct Mapping;
  SharedLineWriter(std::string path, Mapping* mapping, std::uint32_t capacity);

  std::string m_path;
  Mapping* m_mapping;
  std::uint32_t m_capacity;
  std::uint64_t m_head = 0;
  std::uint64_t m_horizon = 0;
};

// The reader's side: a timestamped live source (CLOCK_MONOTONIC ns) that hands out the
// changes published so far, `pending` when there are none yet (with the writer's horizon),
// and `end` after the writer's finish; reception begins at `clock`'s reading at begin().
// Opening attaches the reader, destroying it detaches (a generator then stops). Null with
// `error` set when the file is missing, is not a line, or already has a reader.
std::unique_ptr<LineSource> open_shared_line(const std::string& path, HostClock& clock,
                                             std::string& error);

}  // namespace lines
