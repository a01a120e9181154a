#include "lines/sigrok/sr_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lines/named_path.h"
#include "lines/sigrok/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lines/change_feed.h"
#include "lines/signal_free_thread.h"
#include "lines/sigrok/chunk_reader.h"
#include "lines/sigrok/session_channel.h"
#include "lines/sigrok/session_metadata.h"
#include "lines/sigrok/zip_archive.h"
#endif

namespace lines {
namespace {

#ifdef QX_HAVE_SIGROK

constexpr std::size_t kSlotChanges = 16384;  // changes of a chunk held ahead of the reader
constexpr std::size_t kTakenChanges = 4096;  // changes the reader takes at once
// Inflating, checking and scanning a session's samples takes some two (libdeflate) to five
// (zlib) times as long as replaying them: this many threads keep ahead of the replay.
constexpr unsigned kMaxWorkers = 4;

// The number of threads that inflate chunks ahead of the reader: one for each core this
// process may run on (the reader mostly waits for them), kMaxWorkers at most.
unsigned worker_count(std::size_t chunks) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  const unsigned usable = cores > 1 ? static_cast<unsigned>(cores) : 1;
  return static_cast<unsigned>(
      std::min<std::size_t>({usable, kMaxWorkers, std::max<std::size_t>(chunks, 1)}));
}

class SrSource final : public LineSource {
 public:
  SrSource(std::string name, std::unique_ptr<ZipFile> file, unsigned channel, unsigned unit_size,
           std::uint64_t rate, std::vector<ZipMember> chunks, std::uint64_t total)
      : m_name(std::move(name)),
        m_channel(channel),
        m_unit_size(unit_size),
        m_rate(rate),
        m_chunks(std::move(chunks)),
        m_total(total),
        m_workers(worker_count(m_chunks.size())),
        m_window(std::min<std::size_t>(2 * m_workers, m_chunks.size())),
        m_file(std::move(file)),
        m_taken(std::make_unique<LineEvent[]>(kTakenChanges)) {
    for (std::size_t i = 0; i < m_window; ++i) {
      m_slots.push_back(std::make_unique<ChangeFeed>(kSlotChanges));
    }
  }
  ~SrSource() override;
  SrSource(const SrSource&) = delete;
  SrSource& operator=(const SrSource&) = delete;

  // Starts the threads that read the chunks ahead.
  void start();

  TimeBase time_base() const override { return TimeBase{1, m_rate}; }
  LineStatus next(LineEvent& event) override;
  std::string name() const override { return m_name; }
  void notice(std::string line) { m_notices.push_back(std::move(line)); }
  std::vector<std::string> take_notices() override { return std::exchange(m_notices, {}); }
  const std::string& error() const override { return m_error; }
  bool progress(std::uint64_t& done, std::uint64_t& total) const override {
    total = m_total;
    done = m_ended ? total : std::min(m_shown, total);
    return total != 0;
  }

 private:
  // A reading thread: takes the next chunk not yet taken, while it is within the window of
  // chunks ahead of the one being handed out, and reads it into its slot.
  void work();
  // The next chunk for a reading thread, and the index of its first sample; false when there
  // are none left or the source goes.
  bool claim(std::size_t& chunk, std::uint64_t& first_sample);
  // The chunk being handed out is done with: its slot takes the one a window ahead.
  void pass_chunk();

  const std::string m_name;
  const unsigned m_channel;
  const unsigned m_unit_size;
  const std::uint64_t m_rate;
  const std::vector<ZipMember> m_chunks;
  const std::uint64_t m_total;  // samples
  const unsigned m_workers;
  const std::size_t m_window;                        // chunks read at once
  std::vector<std::unique_ptr<ChangeFeed>> m_slots;  // chunk k's changes in slot k % window
  const std::unique_ptr<ZipFile> m_file;             // the threads'
  std::vector<std::thread> m_threads;

  // Between the threads.
  std::mutex m_mutex;
  std::condition_variable m_moved;
  std::size_t m_next_chunk = 0;     // the next one to be claimed
  std::uint64_t m_next_sample = 0;  // its first sample
  std::size_t m_reading = 0;        // the one being handed out
  bool m_closing = false;

  // The reader's (next()) own.
  std::unique_ptr<LineEvent[]> m_taken;
  std::size_t m_index = 0;
  std::size_t m_count = 0;
  std::size_t m_chunk = 0;
  std::uint8_t m_level = 1;
  std::uint64_t m_shown = 0;  // the time of the last change handed out
  bool m_ended = false;
  bool m_failed = false;
  std::string m_error;
  std::vector<std::string> m_notices;
};

SrSource::~SrSource() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  m_moved.notify_all();
  for (auto& slot : m_slots) slot->close();
  for (std::thread& thread : m_threads) thread.join();
}

void SrSource::start() {
  for (unsigned i = 0; i < m_workers; ++i) {
    m_threads.push_back(signal_free_thread(&SrSource::work, this));
  }
}

bool SrSource::claim(std::size_t& chunk, std::uint64_t& first_sample) {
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

void SrSource::work() {
  ChunkReader reader(m_unit_size);
  std::size_t chunk = 0;
  std::uint64_t first_sample = 0;
  while (claim(chunk, first_sample)) {
    ChangeFeed& slot = *m_slots[chunk % m_window];
    SampleFeeder feeder(slot, m_channel, m_unit_size, ChangeFeed::WhenFull::wait);
    const std::string fault =
        reader.read(*m_file, m_chunks[chunk], first_sample, chunk, m_chunks.size(), feeder);
    slot.finish(feeder.samples(), fault);
  }
}

void SrSource::pass_chunk() {
  m_slots[m_chunk % m_window]->reset();
  ++m_chunk;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_reading = m_chunk;
  }
  m_moved.notify_all();
}

LineStatus SrSource::next(LineEvent& event) {
  for (;;) {
    while (m_index < m_count) {
      const LineEvent& change = m_taken[m_index++];
      if (change.level == m_level) continue;  // a chunk's start, at the level the line had
      m_level = change.level;
      m_shown = change.time;
      event = change;
      return LineStatus::change;
    }
    if (m_failed) return LineStatus::error;
    if (m_ended) {
      event.time = m_total;
      event.level = m_level;
      return LineStatus::end;
    }
    ChangeFeed& slot = *m_slots[m_chunk % m_window];
    m_index = 0;
    switch (slot.take(m_taken.get(), kTakenChanges, m_count, ChangeFeed::WhenEmpty::wait)) {
      case ChangeFeed::Take::changes:
      case ChangeFeed::Take::pending:
        break;
      case ChangeFeed::Take::ended:
        pass_chunk();
        m_ended = m_chunk == m_chunks.size();
        break;
      case ChangeFeed::Take::failed:
        m_error = m_name + ": " + slot.failure();
        m_failed = true;
        break;
    }
  }
}

// What keeps the session's samples from being read as the line (channel `channel_index`,
// `channel_label` as messages name it), or ""; `samples` then the number of its samples.
std::string samples_fault(const SessionMetadata& metadata, const std::vector<ZipMember>& chunks,
                          unsigned channel_index, const std::string& channel_label,
                          std::uint64_t& samples) {
  const std::uint64_t unit_size = metadata.unit_size;
  if (metadata.rate == 0) return "no sample rate in the session";
  if (unit_size > kMaxUnitBytes) {
    return "samples of " + std::to_string(unit_size) + " bytes; the most it reads is " +
           std::to_string(kMaxUnitBytes);
  }
  if (unit_size == 0 || channel_index >= unit_size * 8) {
    return "damaged session: channel " + channel_label + " is not in its " +
           std::to_string(unit_size) + "-byte samples";
  }
  samples = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    samples += chunks[i].bytes / unit_size;
    if (chunks[i].bytes % unit_size != 0) {
      return "damaged session: chunk " + std::to_string(i + 1) + " of " +
             std::to_string(chunks.size()) + " holds " + std::to_string(chunks[i].bytes) +
             " bytes, not whole samples of " + std::to_string(unit_size);
    }
  }
  if (samples == 0) return "no samples in the session";
  return {};
}

// The session at `path`, its line the channel `channel_name` (when `named`); null with `error`
// set (one line) when it cannot be read.
std::unique_ptr<LineSource> open_session(const std::string& path, const std::string& channel_name,
                                         bool named, std::string& error) {
  std::string reason;
  // The file is opened once: its directory gives the chunks, and the reading threads read
  // them from it.
  auto file = std::make_unique<ZipFile>();
  if (!file->open(path)) {
    error = path + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  std::vector<ZipMember> chunks;
  SessionMetadata metadata;
  bool unfinished = false;
  if (!read_session(*file, chunks, metadata, unfinished, reason)) {
    error = path + ": " + reason;
    return nullptr;
  }
  // The metadata says what the session holds, as libsigrok reads it: its rate, its samples'
  // size and its channels.
  const std::uint64_t rate = metadata.rate;
  const std::uint64_t unit_size = metadata.unit_size;
  unsigned channel_index = 0;
  std::string channel_label;
  choose_listed_channel(metadata, channel_name, named, channel_index, channel_label, reason);
  std::uint64_t samples = 0;
  if (reason.empty())
    reason = samples_fault(metadata, chunks, channel_index, channel_label, samples);
  if (!reason.empty()) {
    error = path + ": " + reason;
    return nullptr;
  }
  auto source = std::make_unique<SrSource>(path, std::move(file), channel_index,
                                           static_cast<unsigned>(unit_size), rate,
                                           std::move(chunks), samples);
  if (const std::string chosen = chosen_channel_notice(path, metadata, named); !chosen.empty()) {
    source->notice(chosen);
  }
  if (unfinished) {
    source->notice(path + ": the session was not finished (its recording was cut short): " +
                   "it is read up to its last whole chunk");
  }
  source->start();
  return source;
}

#endif

}  // namespace

std::unique_ptr<LineSource> open_sr(const std::string& path_and_channel, std::string& error) {
  std::string path;
  std::string channel_name;
  bool named = false;
  if (!split_named_path(path_and_channel, path, channel_name, named, "channel", error)) {
    return nullptr;
  }
  if (!sigrok_available()) {
    error = path + ": " + kSigrokMissing;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  ::close(fd);
#ifdef QX_HAVE_SIGROK
  return open_session(path, channel_name, named, error);
#else
  return nullptr;
#endif
}

}  // namespace lines
