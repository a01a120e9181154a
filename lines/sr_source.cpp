#include "lines/sr_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lines/named_path.h"
#include "lines/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>
#include <sched.h>
#include <zip.h>
#include <zlib.h>

#ifdef QX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lines/change_feed.h"
#include "lines/signal_free_thread.h"
#endif

namespace lines {
namespace {

#ifdef QX_HAVE_SIGROK

constexpr std::size_t kSlotChanges = 16384;  // changes of a chunk held ahead of the reader
constexpr std::size_t kTakenChanges = 4096;  // changes the reader takes at once
constexpr std::size_t kInputBytes = 64 << 10;
constexpr std::size_t kSampleBytes = 256 << 10;  // samples inflated at a time
#ifdef QX_HAVE_LIBDEFLATE
// A chunk of up to this many bytes of samples, deflated into at most kWholeInputBytes (that
// is, not noise), is inflated whole: libdeflate does that several times faster than zlib
// streams it.
constexpr std::uint64_t kWholeChunkBytes = 16 << 20;
constexpr std::uint64_t kWholeInputBytes = 1 << 20;
#endif
// Inflating, checking and scanning a session's samples takes some two (libdeflate) to five
// (zlib) times as long as replaying them: this many threads keep ahead of the replay.
constexpr unsigned kMaxWorkers = 4;
constexpr zip_uint64_t kMaxMetadataBytes = 1 << 20;
constexpr const char* kNoLogicChannels = "no logic channels in the session";

// An open zip archive, closed without writing. Threads that share it call libzip on it under
// its lock, one at a time.
struct Archive {
  zip_t* zip = nullptr;
  std::mutex mutex;
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

// One file of the session's logic samples in its zip archive, as the archive's directory
// describes it.
struct Chunk {
  zip_uint64_t index = 0;  // in the archive
  std::uint64_t bytes = 0;
  std::uint64_t deflated_bytes = 0;  // as the archive holds them
  std::uint32_t crc = 0;
  std::uint16_t method = ZIP_CM_STORE;
  std::uint64_t first_sample = 0;  // the index of its first sample in the session
};

// The chunks of logic samples of the session's first device, in the order libsigrok reads
// them: its capture file ("logic-1"), else "logic-1-1", "logic-1-2" ... up to the first
// missing one, in `archive` opened on it. False with `reason` set when the file is no session,
// or the device has no logic channels.
bool logic_chunks_of(const std::string& path, Archive& archive, std::vector<Chunk>& chunks,
                     std::string& reason) {
  chunks.clear();
  int code = 0;
  archive.zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive.zip == nullptr) {
    zip_error_t zip_error;
    zip_error_init_with_code(&zip_error, code);
    reason = std::string("not a sigrok session file, or a damaged one (zip: ") +
             zip_error_strerror(&zip_error) + ")";
    zip_error_fini(&zip_error);
    return false;
  }
  zip_stat_t stat;
  if (zip_stat(archive.zip, "metadata", 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    reason = "not a sigrok session file (it has no metadata)";
    return false;
  }
  if (stat.size > kMaxMetadataBytes) {
    reason = "damaged session: its metadata is " + std::to_string(stat.size) + " bytes";
    return false;
  }
  std::string text(stat.size, '\0');
  zip_file_t* file = zip_fopen(archive.zip, "metadata", 0);
  const zip_int64_t got =
      file == nullptr ? -1 : zip_fread(file, text.data(), static_cast<zip_uint64_t>(text.size()));
  if (file != nullptr) zip_fclose(file);
  if (got != static_cast<zip_int64_t>(text.size())) {
    reason = "damaged session: its metadata cannot be read";
    return false;
  }
  GKeyFile* keys = g_key_file_new();
  const bool parsed =
      g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
  gchar* capture =
      parsed ? g_key_file_get_string(keys, "device 1", "capturefile", nullptr) : nullptr;
  g_key_file_free(keys);
  if (!parsed) {
    reason = "damaged session: its metadata is not a key file";
    return false;
  }
  if (capture == nullptr) {
    reason = kNoLogicChannels;
    return false;
  }
  const std::string base = capture;
  g_free(capture);
  const auto add = [&](const std::string& name) {
    zip_stat_init(&stat);
    if (zip_stat(archive.zip, name.c_str(), 0, &stat) != 0) return false;
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_INDEX | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & kNeeded) != kNeeded) return false;
    Chunk chunk;
    chunk.index = stat.index;
    chunk.bytes = stat.size;
    chunk.deflated_bytes = stat.comp_size;
    chunk.crc = stat.crc;
    chunk.method = stat.comp_method;
    chunks.push_back(chunk);
    return true;
  };
  if (add(base)) return true;
  for (unsigned chunk = 1; add(base + "-" + std::to_string(chunk)); ++chunk) {
  }
  return true;
}

// Closes a loaded session's devices (which frees what libsigrok keeps of the file for each),
// then the session.
void close_session(sr_session* session) {
  GSList* devices = nullptr;
  sr_session_dev_list(session, &devices);
  for (GSList* node = devices; node != nullptr; node = node->next) {
    sr_dev_close(static_cast<sr_dev_inst*>(node->data));
  }
  g_slist_free(devices);
  sr_session_destroy(session);
}

// What is wrong with chunk `number` (from 0) of `count`, for the error line.
std::string chunk_fault(std::size_t number, std::size_t count, const std::string& what) {
  return "damaged sample data: chunk " + std::to_string(number + 1) + " of " +
         std::to_string(count) + " " + what;
}

// Inflates the chunks of one session, one at a time, in buffers of its own, checked against
// the sizes and CRC the archive's directory gives. zlib streams a chunk: its samples come out
// in blocks of kSampleBytes and go to a feeder while they are in the cache, and what comes
// before a fault is the line's. Where the program has libdeflate, a chunk that is not too
// large is inflated whole first and checked before any of it goes to the feeder; one that
// fails is streamed, to find out how far it is good.
class ChunkReader {
 public:
  explicit ChunkReader(unsigned unit_size)
      : m_unit_size(unit_size),
        m_input(std::make_unique<std::uint8_t[]>(kInputBytes)),
        m_samples(std::make_unique<std::uint8_t[]>(kSampleBytes)) {
    m_stream.zalloc = Z_NULL;
    m_stream.zfree = Z_NULL;
    m_stream.opaque = Z_NULL;
    m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;  // raw deflate, as zip holds it
  }
  ~ChunkReader() {
    if (m_ready) inflateEnd(&m_stream);
#ifdef QX_HAVE_LIBDEFLATE
    if (m_whole != nullptr) libdeflate_free_decompressor(m_whole);
#endif
  }
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Chunk `number` of `count` to `feeder`, which then has its changes: "" when it is whole,
  // else what is wrong with it (or "" when the feed closed, the reader having gone).
  std::string read(Archive& archive, const Chunk& chunk, std::size_t number, std::size_t count,
                   SampleFeeder& feeder);

 private:
  enum class Step { more, full, closed };
  // `made` bytes more at m_samples + m_carry: checked, counted and scanned whole samples.
  Step take(std::size_t made, const Chunk& chunk, SampleFeeder& feeder);
  // The deflated data of the chunk through zlib; false when it is damaged.
  bool inflate_all(Archive& archive, zip_file_t* file, const Chunk& chunk, SampleFeeder& feeder,
                   bool& closed);
  // Any other method through libzip, which checks the CRC itself.
  bool read_all(Archive& archive, zip_file_t* file, const Chunk& chunk, SampleFeeder& feeder,
                bool& closed, bool& crc_failed);
#ifdef QX_HAVE_LIBDEFLATE
  enum class Whole { fed, closed, crc_failed, not_whole };
  // The chunk inflated whole, then its samples checked and scanned a cache's worth at a time;
  // not_whole (with nothing fed) when it does not inflate to its size.
  Whole inflate_whole(Archive& archive, const Chunk& chunk, SampleFeeder& feeder);
  libdeflate_decompressor* m_whole = nullptr;
  std::vector<std::uint8_t> m_whole_input;
  std::vector<std::uint8_t> m_whole_samples;
#endif

  const unsigned m_unit_size;
  std::unique_ptr<std::uint8_t[]> m_input;
  std::unique_ptr<std::uint8_t[]> m_samples;
  z_stream m_stream{};
  bool m_ready = false;
  // The chunk in hand.
  std::uint64_t m_bytes = 0;  // of samples so far
  std::size_t m_carry = 0;    // bytes of a sample not yet whole, at the start of m_samples
  uLong m_crc = 0;
  bool m_too_long = false;
};

std::string ChunkReader::read(Archive& archive, const Chunk& chunk, std::size_t number,
                              std::size_t count, SampleFeeder& feeder) {
  m_bytes = 0;
  m_carry = 0;
  m_crc = crc32(0, Z_NULL, 0);
  m_too_long = false;
  // The chunk's changes are found against its own first sample; the reader drops the one at
  // its start when the line already had that level.
  feeder.start_at(chunk.first_sample);
  const bool deflated = chunk.method == ZIP_CM_DEFLATE;
#ifdef QX_HAVE_LIBDEFLATE
  if (deflated && chunk.bytes > 0 && chunk.bytes <= kWholeChunkBytes &&
      chunk.deflated_bytes <= kWholeInputBytes) {
    switch (inflate_whole(archive, chunk, feeder)) {
      case Whole::fed:
        feeder.publish();
        return {};
      case Whole::closed:
        return {};
      case Whole::crc_failed:
        feeder.publish();
        return chunk_fault(number, count, "fails its CRC check");
      case Whole::not_whole:
        break;  // streamed, to see how far it is good
    }
  }
#endif
  if (deflated && !m_ready) return chunk_fault(number, count, "cannot be inflated (zlib)");
  zip_file_t* file = nullptr;
  {
    const std::lock_guard<std::mutex> lock(archive.mutex);
    file = zip_fopen_index(archive.zip, chunk.index, deflated ? ZIP_FL_COMPRESSED : 0);
    if (file == nullptr) {
      return chunk_fault(number, count,
                         std::string("cannot be read (zip: ") + zip_strerror(archive.zip) + ")");
    }
  }
  bool closed = false;
  bool crc_failed = false;
  const bool read = deflated ? inflate_all(archive, file, chunk, feeder, closed)
                             : read_all(archive, file, chunk, feeder, closed, crc_failed);
  {
    const std::lock_guard<std::mutex> lock(archive.mutex);
    zip_fclose(file);
  }
  // The changes found go out in any case: those before a fault are the line's.
  if (closed || feeder.publish() != ChangeFeed::Put::ok) return {};
  if (m_too_long) {
    return chunk_fault(
        number, count,
        "holds more than its " + std::to_string(chunk.bytes / m_unit_size) + " samples");
  }
  if (!crc_failed && (!read || m_bytes != chunk.bytes)) {
    return chunk_fault(number, count,
                       "ends after " + std::to_string(m_bytes / m_unit_size) + " of its " +
                           std::to_string(chunk.bytes / m_unit_size) + " samples");
  }
  if (crc_failed || m_crc != chunk.crc) return chunk_fault(number, count, "fails its CRC check");
  return {};
}

ChunkReader::Step ChunkReader::take(std::size_t made, const Chunk& chunk, SampleFeeder& feeder) {
  if (made > chunk.bytes - m_bytes) {
    m_too_long = true;
    made = static_cast<std::size_t>(chunk.bytes - m_bytes);
  }
  std::uint8_t* const fresh = m_samples.get() + m_carry;
  m_crc = crc32(m_crc, fresh, static_cast<uInt>(made));
  m_bytes += made;
  const std::size_t held = m_carry + made;
  const std::size_t samples = held / m_unit_size;
  if (samples > 0 && feeder.add(m_samples.get(), samples, false) != ChangeFeed::Put::ok) {
    return Step::closed;
  }
  m_carry = held - samples * m_unit_size;
  if (m_carry > 0) std::memmove(m_samples.get(), m_samples.get() + samples * m_unit_size, m_carry);
  return m_too_long ? Step::full : Step::more;
}

bool ChunkReader::inflate_all(Archive& archive, zip_file_t* file, const Chunk& chunk,
                              SampleFeeder& feeder, bool& closed) {
  inflateReset(&m_stream);
  m_stream.avail_in = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (m_stream.avail_in == 0) {
      zip_int64_t got = 0;
      {
        const std::lock_guard<std::mutex> lock(archive.mutex);
        got = zip_fread(file, m_input.get(), kInputBytes);
      }
      if (got <= 0) return false;  // a read error, or the data ends before the stream
      m_stream.next_in = m_input.get();
      m_stream.avail_in = static_cast<uInt>(got);
    }
    const std::size_t room = kSampleBytes - m_carry;
    m_stream.next_out = m_samples.get() + m_carry;
    m_stream.avail_out = static_cast<uInt>(room);
    status = inflate(&m_stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
    const std::size_t made = room - m_stream.avail_out;
    if (made == 0) {
      if (status == Z_BUF_ERROR && m_stream.avail_in != 0) return false;  // no way on
      continue;
    }
    const Step step = take(made, chunk, feeder);
    if (step == Step::closed) closed = true;
    if (step != Step::more) return step == Step::full;
  }
  return true;
}

bool ChunkReader::read_all(Archive& archive, zip_file_t* file, const Chunk& chunk,
                           SampleFeeder& feeder, bool& closed, bool& crc_failed) {
  for (;;) {
    zip_int64_t got = 0;
    {
      const std::lock_guard<std::mutex> lock(archive.mutex);
      got = zip_fread(file, m_samples.get() + m_carry,
                      static_cast<zip_uint64_t>(kSampleBytes - m_carry));
      if (got < 0) crc_failed = zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC;
    }
    if (got < 0) return false;
    if (got == 0) return true;
    const Step step = take(static_cast<std::size_t>(got), chunk, feeder);
    if (step == Step::closed) closed = true;
    if (step != Step::more) return step == Step::full;
  }
}

#ifdef QX_HAVE_LIBDEFLATE
ChunkReader::Whole ChunkReader::inflate_whole(Archive& archive, const Chunk& chunk,
                                              SampleFeeder& feeder) {
  if (m_whole == nullptr) m_whole = libdeflate_alloc_decompressor();
  if (m_whole == nullptr) return Whole::not_whole;
  m_whole_input.resize(static_cast<std::size_t>(chunk.deflated_bytes));
  if (m_whole_samples.size() < chunk.bytes) m_whole_samples.resize(chunk.bytes);
  {
    const std::lock_guard<std::mutex> lock(archive.mutex);
    zip_file_t* file = zip_fopen_index(archive.zip, chunk.index, ZIP_FL_COMPRESSED);
    if (file == nullptr) return Whole::not_whole;
    std::size_t got = 0;
    while (got < m_whole_input.size()) {
      const zip_int64_t read =
          zip_fread(file, m_whole_input.data() + got, m_whole_input.size() - got);
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    zip_fclose(file);
    if (got != m_whole_input.size()) return Whole::not_whole;
  }
  std::size_t made = 0;
  if (libdeflate_deflate_decompress(m_whole, m_whole_input.data(), m_whole_input.size(),
                                    m_whole_samples.data(), chunk.bytes,
                                    &made) != LIBDEFLATE_SUCCESS ||
      made != chunk.bytes) {
    return Whole::not_whole;
  }
  const std::uint8_t* const samples = m_whole_samples.data();
  const std::size_t step = kSampleBytes / m_unit_size * m_unit_size;
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < made; at += step) {
    const std::size_t bytes = std::min(step, made - at);
    crc = libdeflate_crc32(crc, samples + at, bytes);
    if (feeder.add(samples + at, bytes / m_unit_size, false) != ChangeFeed::Put::ok) {
      return Whole::closed;
    }
  }
  return crc == chunk.crc ? Whole::fed : Whole::crc_failed;
}
#endif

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
  SrSource(std::string name, std::unique_ptr<Archive> archive, unsigned channel, unsigned unit_size,
           std::uint64_t rate, std::vector<Chunk> chunks)
      : m_name(std::move(name)),
        m_channel(channel),
        m_unit_size(unit_size),
        m_rate(rate),
        m_chunks(std::move(chunks)),
        m_total(m_chunks.back().first_sample + m_chunks.back().bytes / unit_size),
        m_workers(worker_count(m_chunks.size())),
        m_window(std::min<std::size_t>(2 * m_workers, m_chunks.size())),
        m_archive(std::move(archive)),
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
  // The next chunk for a reading thread; false when there are none left or the source goes.
  bool claim(std::size_t& chunk);
  // The chunk being handed out is done with: its slot takes the one a window ahead.
  void pass_chunk();

  const std::string m_name;
  const unsigned m_channel;
  const unsigned m_unit_size;
  const std::uint64_t m_rate;
  const std::vector<Chunk> m_chunks;
  const std::uint64_t m_total;  // samples
  const unsigned m_workers;
  const std::size_t m_window;                        // chunks read at once
  std::vector<std::unique_ptr<ChangeFeed>> m_slots;  // chunk k's changes in slot k % window
  const std::unique_ptr<Archive> m_archive;          // the threads'
  std::vector<std::thread> m_threads;

  // Between the threads.
  std::mutex m_mutex;
  std::condition_variable m_moved;
  std::size_t m_next_chunk = 0;  // the next one to be claimed
  std::size_t m_reading = 0;     // the one being handed out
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

bool SrSource::claim(std::size_t& chunk) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_moved.wait(lock, [this] {
    return m_closing || m_next_chunk >= m_chunks.size() || m_next_chunk < m_reading + m_window;
  });
  if (m_closing || m_next_chunk >= m_chunks.size()) return false;
  chunk = m_next_chunk++;
  return true;
}

void SrSource::work() {
  ChunkReader reader(m_unit_size);
  std::size_t chunk = 0;
  while (claim(chunk)) {
    ChangeFeed& slot = *m_slots[chunk % m_window];
    SampleFeeder feeder(slot, m_channel, m_unit_size, true);
    const std::string fault =
        reader.read(*m_archive, m_chunks[chunk], chunk, m_chunks.size(), feeder);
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
    switch (slot.take(m_taken.get(), kTakenChanges, m_count, true)) {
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

// The session's first device and the line's channel on it.
bool choose_channel(sr_session* session, const std::string& wanted, bool named,
                    const sr_dev_inst*& device, const sr_channel*& chosen, std::string& reason) {
  GSList* devices = nullptr;
  sr_session_dev_list(session, &devices);
  device = devices != nullptr ? static_cast<const sr_dev_inst*>(devices->data) : nullptr;
  g_slist_free(devices);
  return choose_logic_channel(device, wanted, named, kNoLogicChannels, chosen, reason);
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
  std::string reason;
  sr_context* context = sigrok_context(reason);
  // The archive is opened once: its directory gives the chunks, and the reading threads read
  // them from it.
  auto archive = std::make_unique<Archive>();
  std::vector<Chunk> chunks;
  if (context == nullptr || !logic_chunks_of(path, *archive, chunks, reason)) {
    error = path + ": " + reason;
    return nullptr;
  }
  // libsigrok opens the session and says what it holds; the samples are read here.
  sigrok_clear_error();
  sr_session* session = nullptr;
  const int status = sr_session_load(context, path.c_str(), &session);
  if (status != SR_OK) {
    if (session != nullptr) close_session(session);
    error = path + ": libsigrok cannot load the session: " + sigrok_reason(status);
    return nullptr;
  }
  const sr_dev_inst* device = nullptr;
  const sr_channel* channel = nullptr;
  std::uint64_t rate = 0;
  std::uint64_t unit_size = 0;
  unsigned channel_index = 0;
  if (choose_channel(session, channel_name, named, device, channel, reason)) {
    rate = sigrok_device_value(device, SR_CONF_SAMPLERATE);
    unit_size = sigrok_device_value(device, SR_CONF_CAPTURE_UNITSIZE);
    channel_index = static_cast<unsigned>(channel->index);
    if (rate == 0) {
      reason = "no sample rate in the session";
    } else if (unit_size == 0 || unit_size > 64 ||
               static_cast<std::uint64_t>(channel->index) >= unit_size * 8) {
      reason = "damaged session: channel " + std::string(channel->name) + " is not in its " +
               std::to_string(unit_size) + "-byte samples";
    }
  }
  close_session(session);
  std::uint64_t samples = 0;
  for (std::size_t i = 0; i < chunks.size() && reason.empty(); ++i) {
    chunks[i].first_sample = samples;
    samples += chunks[i].bytes / unit_size;
    if (chunks[i].bytes % unit_size != 0) {
      reason = "damaged session: chunk " + std::to_string(i + 1) + " of " +
               std::to_string(chunks.size()) + " holds " + std::to_string(chunks[i].bytes) +
               " bytes, not whole samples of " + std::to_string(unit_size);
    }
  }
  if (reason.empty() && samples == 0) reason = "no samples in the session";
  if (!reason.empty()) {
    error = path + ": " + reason;
    return nullptr;
  }
  auto source =
      std::make_unique<SrSource>(path, std::move(archive), channel_index,
                                 static_cast<unsigned>(unit_size), rate, std::move(chunks));
  source->start();
  return source;
#else
  return nullptr;
#endif
}

}  // namespace lines
