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
#include <pthread.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "lines/sample_changes.h"
#endif

namespace lines {
namespace {

#ifdef QX_HAVE_SIGROK

constexpr std::size_t kBatchChanges = 4096;  // changes handed over at once
constexpr std::size_t kQueuedBatches = 4;    // batches the reading thread may be ahead
constexpr zip_uint64_t kMaxMetadataBytes = 1 << 20;
constexpr const char* kNoLogicChannels = "no logic channels in the session";

// An open zip archive, closed without writing.
struct Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

// The sizes of the chunks of logic samples of the session's first device, in the order
// libsigrok reads them: its capture file ("logic-1"), else "logic-1-1", "logic-1-2" ... up to
// the first missing one. False with `reason` set when the file is no session, or the device
// has no logic channels.
bool logic_chunks_of(const std::string& path, std::vector<std::uint64_t>& chunks,
                     std::string& reason) {
  chunks.clear();
  Archive archive;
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
  if (zip_stat(archive.zip, base.c_str(), 0, &stat) == 0) {
    chunks.push_back(stat.size);
    return true;
  }
  for (unsigned chunk = 1;; ++chunk) {
    const std::string name = base + "-" + std::to_string(chunk);
    if (zip_stat(archive.zip, name.c_str(), 0, &stat) != 0) return true;
    chunks.push_back(stat.size);
  }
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

class SrSource final : public LineSource {
 public:
  SrSource(std::string name, sr_session* session, const sr_dev_inst* device, unsigned channel,
           unsigned unit_size, std::uint64_t rate, std::vector<std::uint64_t> chunks)
      : m_name(std::move(name)),
        m_session(session),
        m_device(device),
        m_unit_size(unit_size),
        m_rate(rate),
        m_chunks(std::move(chunks)),
        m_total_bytes(std::accumulate(m_chunks.begin(), m_chunks.end(), std::uint64_t{0})),
        m_changes(channel, unit_size) {}
  ~SrSource() override;
  SrSource(const SrSource&) = delete;
  SrSource& operator=(const SrSource&) = delete;

  // Starts reading the session on its own thread.
  void start();

  TimeBase time_base() const override { return TimeBase{1, m_rate}; }
  LineStatus next(LineEvent& event) override;
  const std::string& error() const override { return m_error; }
  bool progress(std::uint64_t& done, std::uint64_t& total) const override {
    total = m_total_bytes / m_unit_size;
    done = m_ended ? total : std::min(m_shown, total);
    return total != 0;
  }

 private:
  static void on_packet(const sr_dev_inst* device, const sr_datafeed_packet* packet, void* self) {
    static_cast<SrSource*>(self)->take(device, packet);
  }

  // The reading thread: runs the session to its end, or until the source goes.
  void read_session();
  void take(const sr_dev_inst* device, const sr_datafeed_packet* packet);
  void take_samples(const sr_datafeed_logic& logic);
  // The changes found so far to the queue, waiting while it is full; false when the source
  // is going.
  bool hand_over();
  // Moves on past the chunks read to their end.
  void pass_full_chunks();
  // What to say when samples are missing.
  std::string short_data();
  // Asks the session to stop after the packet in hand, once.
  void stop();

  const std::string m_name;
  sr_session* const m_session;
  const sr_dev_inst* const m_device;
  const unsigned m_unit_size;
  const std::uint64_t m_rate;
  const std::vector<std::uint64_t> m_chunks;  // bytes of samples in each chunk of the file
  const std::uint64_t m_total_bytes;
  std::thread m_thread;

  // Between the threads.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::vector<LineEvent>> m_ready;
  std::vector<std::vector<LineEvent>> m_spare;
  bool m_finished = false;  // the reading thread has handed over all it will
  std::string m_failure;    // why the session could not be read to its end
  std::uint64_t m_samples = 0;
  std::atomic<bool> m_closing{false};

  // The reading thread's own.
  SampleChanges m_changes;
  std::vector<LineEvent> m_filling;
  std::uint64_t m_bytes = 0;        // of samples taken
  std::size_t m_chunk = 0;          // the chunk being read
  std::uint64_t m_chunk_bytes = 0;  // bytes taken of it
  std::string m_damage;
  bool m_stopping = false;

  // The reader's (next()) own.
  std::vector<LineEvent> m_current;
  std::size_t m_index = 0;
  std::uint8_t m_level = 1;
  std::uint64_t m_shown = 0;  // the time of the last change handed out
  std::uint64_t m_end = 0;
  bool m_ended = false;
  bool m_failed = false;
  std::string m_error;
};

SrSource::~SrSource() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  close_session(m_session);
}

void SrSource::start() {
  sr_session_datafeed_callback_add(m_session, &SrSource::on_packet, this);
  // Signals stay the program's: the reading thread starts with all of them blocked.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  m_thread = std::thread(&SrSource::read_session, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void SrSource::read_session() {
  // The session's events run in a main context of this thread's own.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  sigrok_clear_error();
  std::string failure;
  const int status = sr_session_start(m_session);
  if (status != SR_OK) {
    failure = "libsigrok cannot read the session: " + sigrok_reason(status);
  } else {
    sr_session_run(m_session);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (failure.empty()) failure = m_damage;
  // libsigrok passes over a chunk it cannot read: what is missing shows in the count.
  if (failure.empty() && !m_stopping && m_bytes != m_total_bytes) failure = short_data();
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_finished = true;
  m_failure = failure;
  m_samples = m_changes.samples();
  m_changed.notify_all();
}

void SrSource::pass_full_chunks() {
  while (m_chunk < m_chunks.size() && m_chunk_bytes == m_chunks[m_chunk]) {
    ++m_chunk;
    m_chunk_bytes = 0;
  }
}

std::string SrSource::short_data() {
  pass_full_chunks();
  const std::uint64_t expected = m_chunk < m_chunks.size() ? m_chunks[m_chunk] : 0;
  return "damaged sample data: chunk " + std::to_string(m_chunk + 1) + " of " +
         std::to_string(m_chunks.size()) + " ends after " +
         std::to_string(m_chunk_bytes / m_unit_size) + " of its " +
         std::to_string(expected / m_unit_size) + " samples";
}

void SrSource::stop() {
  if (m_stopping) return;
  m_stopping = true;
  sr_session_stop(m_session);
}

void SrSource::take(const sr_dev_inst* device, const sr_datafeed_packet* packet) {
  if (device != m_device || m_stopping) return;
  if (m_closing) {
    stop();
    return;
  }
  if (packet->type == SR_DF_LOGIC) {
    take_samples(*static_cast<const sr_datafeed_logic*>(packet->payload));
  }
}

void SrSource::take_samples(const sr_datafeed_logic& logic) {
  if (logic.unitsize != m_unit_size || logic.length % m_unit_size != 0) {
    m_damage = "damaged sample data: a block of " + std::to_string(logic.length) +
               " bytes in samples of " + std::to_string(logic.unitsize) + " bytes";
    stop();
    return;
  }
  // libsigrok reads a chunk it cannot inflate no further and goes on with the next one; a
  // block that does not fit in what is left of its chunk shows that samples went missing.
  pass_full_chunks();
  if (m_chunk == m_chunks.size() || logic.length > m_chunks[m_chunk] - m_chunk_bytes) {
    m_damage = short_data();
    stop();
    return;
  }
  m_chunk_bytes += logic.length;
  m_bytes += logic.length;
  m_changes.begin_block(static_cast<const std::uint8_t*>(logic.data),
                        static_cast<std::size_t>(logic.length / m_unit_size));
  LineEvent change;
  while (m_changes.next(change)) {
    m_filling.push_back(change);
    if (m_filling.size() == kBatchChanges && !hand_over()) {
      stop();
      return;
    }
  }
  if (!m_filling.empty() && !hand_over()) stop();
}

bool SrSource::hand_over() {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ready.size() < kQueuedBatches || m_closing; });
    if (m_closing) return false;
    m_ready.push_back(std::move(m_filling));
    m_filling = {};
    if (!m_spare.empty()) {
      m_filling = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  m_changed.notify_all();
  m_filling.clear();
  m_filling.reserve(kBatchChanges);
  return true;
}

LineStatus SrSource::next(LineEvent& event) {
  if (m_index == m_current.size() && !m_ended && !m_failed) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_current.capacity() != 0) {
      m_current.clear();
      m_spare.push_back(std::move(m_current));
      m_current = {};
    }
    m_changed.wait(lock, [this] { return !m_ready.empty() || m_finished; });
    if (!m_ready.empty()) {
      m_current = std::move(m_ready.front());
      m_ready.pop_front();
      m_index = 0;
      lock.unlock();
      m_changed.notify_all();
    } else if (!m_failure.empty()) {
      m_error = m_name + ": " + m_failure;
      m_failed = true;
    } else {
      m_end = m_samples;
      m_ended = true;
    }
  }
  if (m_failed) return LineStatus::error;
  if (m_ended) {
    event.time = m_end;
    event.level = m_level;
    return LineStatus::end;
  }
  event = m_current[m_index++];
  m_level = event.level;
  m_shown = event.time;
  return LineStatus::change;
}

// The session's first device, its logic channels (enabled ones, in the order of their
// index) and the one chosen.
bool choose_channel(sr_session* session, const std::string& wanted, bool named,
                    const sr_dev_inst*& device, const sr_channel*& chosen, std::string& reason) {
  GSList* devices = nullptr;
  sr_session_dev_list(session, &devices);
  device = devices != nullptr ? static_cast<const sr_dev_inst*>(devices->data) : nullptr;
  g_slist_free(devices);
  chosen = nullptr;
  std::vector<const sr_channel*> logic;
  if (device != nullptr) {
    for (GSList* node = sr_dev_inst_channels_get(device); node != nullptr; node = node->next) {
      const auto* channel = static_cast<const sr_channel*>(node->data);
      if (channel->type == SR_CHANNEL_LOGIC && channel->enabled) logic.push_back(channel);
    }
  }
  if (logic.empty()) {
    reason = kNoLogicChannels;
    return false;
  }
  if (!named) {
    chosen = logic.front();
    return true;
  }
  std::string names;
  for (const sr_channel* channel : logic) {
    if (channel->name != nullptr && wanted == channel->name) {
      chosen = channel;
      return true;
    }
    if (!names.empty()) names += ", ";
    names += channel->name != nullptr ? channel->name : "?";
  }
  reason = "no channel named " + wanted + " (channels: " + names + ")";
  return false;
}

// A value libsigrok holds for the session's device (0 when it has none).
std::uint64_t device_value(const sr_dev_inst* device, std::uint32_t key) {
  GVariant* value = nullptr;
  if (sr_config_get(sr_dev_inst_driver_get(device), device, nullptr, key, &value) != SR_OK ||
      value == nullptr) {
    return 0;
  }
  const std::uint64_t number = g_variant_get_uint64(value);
  g_variant_unref(value);
  return number;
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
  std::vector<std::uint64_t> chunks;
  if (context == nullptr || !logic_chunks_of(path, chunks, reason)) {
    error = path + ": " + reason;
    return nullptr;
  }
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
  if (choose_channel(session, channel_name, named, device, channel, reason)) {
    rate = device_value(device, SR_CONF_SAMPLERATE);
    unit_size = device_value(device, SR_CONF_CAPTURE_UNITSIZE);
    if (rate == 0) {
      reason = "no sample rate in the session";
    } else if (unit_size == 0 || unit_size > 64 ||
               static_cast<std::uint64_t>(channel->index) >= unit_size * 8) {
      reason = "damaged session: channel " + std::string(channel->name) + " is not in its " +
               std::to_string(unit_size) + "-byte samples";
    } else if (std::all_of(chunks.begin(), chunks.end(), [](std::uint64_t n) { return n == 0; })) {
      reason = "no samples in the session";
    }
  }
  if (!reason.empty()) {
    close_session(session);
    error = path + ": " + reason;
    return nullptr;
  }
  auto source =
      std::make_unique<SrSource>(path, session, device, static_cast<unsigned>(channel->index),
                                 static_cast<unsigned>(unit_size), rate, std::move(chunks));
  source->start();
  return source;
#else
  return nullptr;
#endif
}

}  // namespace lines
