#include "lines/sigrok/chunk_pool.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace lines {
namespace {

constexpr std::size_t kSlotChanges = 16384;  // changes of a chunk held ahead of the reader
// Decoding, checking and scanning a session's samples takes some two (libdeflate) to five
// (zlib) times as long as replaying them: this many threads keep ahead of the replay.
constexpr unsigned kMaxWorkers = 4;
// What a thread's stack may take: the libraries keep their state on the heap.
constexpr std::size_t kStackBytes = 1 << 20;

// Below this much address space (ulimit -v), two threads read ahead and each streams its
// chunks in its blocks, never a whole chunk at once: the PC and the program need some too.
constexpr rlim_t kTightAddressSpace = rlim_t{1} << 30;

bool address_space_tight() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         limit.rlim_cur < kTightAddressSpace;
}

// The number of threads that read chunks ahead of the reader: one for each core this process
// may run on (the reader mostly waits for them), kMaxWorkers at most (two in a tight address
// space).
unsigned worker_count(std::size_t chunks) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  const unsigned usable = cores > 1 ? static_cast<unsigned>(cores) : 1;
  const unsigned most = address_space_tight() ? 2 : kMaxWorkers;
  return static_cast<unsigned>(std::min<std::size_t>({usable, most, chunks}));
}

}  // namespace

ChunkPool::ChunkPool(const ZipFile& file, std::vector<ZipMember> chunks, unsigned channel,
                     unsigned unit_size, bool watch)
    : m_file(file),
      m_chunks(std::move(chunks)),
      m_channel(channel),
      m_unit_size(unit_size),
      m_window(std::min<std::size_t>(2 * worker_count(m_chunks.size()), m_chunks.size())),
      m_watching(watch) {
  for (std::size_t i = 0; i < m_window; ++i) {
    m_slots.push_back(std::make_unique<ChangeFeed>(kSlotChanges));
  }
  const bool whole = !address_space_tight();
  for (unsigned i = 0; i < worker_count(m_chunks.size()); ++i) {
    m_readers.push_back(std::make_unique<ChunkReader>(m_unit_size, m_stop, m_watching, whole));
  }
}

ChunkPool::~ChunkPool() {
  m_stop.store(true);
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  m_moved.notify_all();
  for (auto& slot : m_slots) slot->close();
  for (const pthread_t thread : m_threads) pthread_join(thread, nullptr);
}

bool ChunkPool::start(std::string& error) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kStackBytes);
  // The signals that end reception stay the program's.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  int status = 0;
  m_threads.reserve(m_readers.size());
  for (std::size_t i = 0; i < m_readers.size(); ++i) {
    pthread_t thread;
    status = pthread_create(&thread, &attributes, &ChunkPool::run, this);
    if (status != 0) break;
    m_threads.push_back(thread);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (m_threads.empty() && !m_readers.empty()) {
    error = std::string("cannot start a thread to read the session: ") + std::strerror(status);
    return false;
  }
  return true;
}

void* ChunkPool::run(void* pool) {
  auto* self = static_cast<ChunkPool*>(pool);
  self->work(self->m_next_reader.fetch_add(1));
  return nullptr;
}

bool ChunkPool::claim(std::size_t& chunk, std::uint64_t& first_sample) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_moved.wait(lock, [this] {
    return m_closing || m_next_chunk >= m_chunks.size() || m_next_chunk < m_reading + m_window;
  });
  if (m_closing || m_next_chunk >= m_chunks.size()) return false;
  chunk = m_next_chunk++;
  first_sample = m_next_sample;
  m_next_sample += m_chunks[chunk].bytes / m_unit_size;
  return true;
}

void ChunkPool::work(std::size_t reader) {
  std::size_t chunk = 0;
  std::uint64_t first_sample = 0;
  while (claim(chunk, first_sample)) {
    ChangeFeed& slot = *m_slots[chunk % m_window];
    SampleFeeder feeder(slot, m_channel, m_unit_size, ChangeFeed::WhenFull::wait);
    std::string fault;
    try {
      fault = m_readers[reader]->read(m_file, m_chunks[chunk], first_sample, chunk, m_chunks.size(),
                                      feeder);
    } catch (const std::bad_alloc&) {
      feeder.publish();
      fault = chunk_memory_fault(chunk, m_chunks.size());
    }
    slot.finish(feeder.samples(), fault);
  }
}

void ChunkPool::pass(std::size_t chunk) {
  m_slots[chunk % m_window]->reset();
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reading = chunk + 1;
  }
  // The window has moved by one chunk: one thread may claim it.
  m_moved.notify_one();
}

ChannelActivity ChunkPool::activity() const {
  ChannelActivity all(m_unit_size);
  for (const auto& reader : m_readers) all.merge(reader->activity());
  return all;
}

}  // namespace lines
