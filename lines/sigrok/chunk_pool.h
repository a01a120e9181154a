// The chunks of a session read ahead of the reader by a few threads: each takes the next chunk
// not yet taken, while it is within a window of chunks ahead of the one being handed out, and
// reads it into that chunk's slot, a bounded feed of its changes; the reader takes the slots
// in the chunks' order. The threads start with every signal blocked and with small stacks
// (some 5 MiB of address space for four, not 32), and a thread that cannot be had leaves its
// work to the others.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lines/change_feed.h"
#include "lines/sigrok/chunk_reader.h"
#include "lines/sigrok/session_channel.h"
#include "lines/sigrok/zip_archive.h"

namespace lines {

class ChunkPool {
 public:
  // The chunks of `file`, channel `channel` of their `unit_size`-byte samples; `watch`: note
  // which of the samples' bits change (activity()) until stop_watching().
  ChunkPool(const ZipFile& file, std::vector<ZipMember> chunks, unsigned channel,
            unsigned unit_size, bool watch);
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Starts the threads; false with `error` set (one line) when not one could be had.
  bool start(std::string& error);
  std::size_t chunks() const { return m_chunks.size(); }
  // The changes of chunk `chunk`, the one being handed out.
  ChangeFeed& slot(std::size_t chunk) { return *m_slots[chunk % m_window]; }
  // Chunk `chunk` is done with: its slot takes the one a window ahead.
  void pass(std::size_t chunk);
  void stop_watching() { m_watching.store(false, std::memory_order_relaxed); }
  // Once every chunk has ended: the samples' bits seen at both levels while watched.
  ChannelActivity activity() const;

 private:
  static void* run(void* pool);
  // A thread's work, with reader `reader`.
  void work(std::size_t reader);
  // The next chunk for a thread, and the index of its first sample; false when there are
  // none left or the pool goes.
  bool claim(std::size_t& chunk, std::uint64_t& first_sample);

  const ZipFile& m_file;
  const std::vector<ZipMember> m_chunks;
  const unsigned m_channel;
  const unsigned m_unit_size;
  const std::size_t m_window;                        // chunks read at once
  std::vector<std::unique_ptr<ChangeFeed>> m_slots;  // chunk k's changes in slot k % window
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_watching;
  std::vector<std::unique_ptr<ChunkReader>> m_readers;  // one a thread
  std::vector<pthread_t> m_threads;
  std::atomic<std::size_t> m_next_reader{0};

  std::mutex m_mutex;
  std::condition_variable m_moved;
  std::size_t m_next_chunk = 0;     // the next one to be claimed
  std::uint64_t m_next_sample = 0;  // its first sample
  std::size_t m_reading = 0;        // the one being handed out
  bool m_closing = false;
};

}  // namespace lines
