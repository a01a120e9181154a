#include "lines/sigrok/sr_source.h"

#include "lines/named_path.h"
#include "lines/sigrok/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "lines/change_feed.h"
#include "lines/sigrok/chunk_pool.h"
#include "lines/sigrok/session_channel.h"
#include "lines/sigrok/session_metadata.h"
#include "lines/sigrok/zip_archive.h"
#include "lines/stop_request.h"
#endif

namespace lines {
namespace {

#ifdef QX_HAVE_SIGROK

constexpr std::size_t kTakenChanges = 4096;  // changes the reader takes at once
// How long the reader waits for its threads before it looks at the stop again.
constexpr std::uint64_t kStopCheckNs = 50'000'000;
// The slowest rate at which a session times the program's runs as its 19.28 us ticks do.
constexpr std::uint64_t kSlowestRate = 250'000;

// What the source reads of a session.
struct Session {
  std::string name;  // the file, as messages name it
  std::unique_ptr<ZipFile> file;
  std::vector<ZipMember> chunks;
  SessionMetadata metadata;
  unsigned channel = 0;  // the line's bit in a sample
  std::uint64_t samples = 0;
  bool watch = false;  // to say at the end when the line never changed but others did
};

class SrSource final : public LineSource {
 public:
  explicit SrSource(Session session)
      : m_session(std::move(session)),
        m_pool(*m_session.file, std::move(m_session.chunks), m_session.channel,
               static_cast<unsigned>(m_session.metadata.unit_size), m_session.watch),
        m_taken(std::make_unique<LineEvent[]>(kTakenChanges)),
        m_watching(m_session.watch),
        m_ended(m_pool.chunks() == 0) {}

  // Starts the threads that read the chunks ahead; false with `error` set when none can be.
  bool start(std::string& error) { return m_pool.start(error); }

  TimeBase time_base() const override { return TimeBase{1, m_session.metadata.rate}; }
  LineStatus next(LineEvent& event) override;
  std::string name() const override { return m_session.name; }
  void notice(std::string line) { m_notices.push_back(std::move(line)); }
  std::vector<std::string> take_notices() override { return std::exchange(m_notices, {}); }
  const std::string& error() const override { return m_error; }
  std::uint64_t held_until() const override { return m_held_until; }
  bool progress(std::uint64_t& done, std::uint64_t& total) const override {
    total = m_session.samples;
    done = m_ended ? total : std::min(m_shown, total);
    return total != 0;
  }

 private:
  // One take from the slot of the chunk being handed out.
  void take_changes();
  // The line ends at sample `at`.
  void end_at(std::uint64_t at);
  LineStatus finish(LineEvent& event);

  Session m_session;
  ChunkPool m_pool;
  std::unique_ptr<LineEvent[]> m_taken;
  std::size_t m_index = 0;
  std::size_t m_count = 0;
  std::size_t m_chunk = 0;
  std::uint8_t m_level = 1;
  std::uint64_t m_shown = 0;  // the time of the last change handed out
  std::uint64_t m_known = 0;  // the samples the line is known for
  std::uint64_t m_end = 0;
  std::uint64_t m_held_until = 0;
  bool m_watching;  // the line has not changed yet, and others are watched
  bool m_ended;
  bool m_failed = false;
  std::string m_error;
  std::vector<std::string> m_notices;
};

LineStatus SrSource::next(LineEvent& event) {
  for (;;) {
    while (m_index < m_count) {
      const LineEvent& change = m_taken[m_index++];
      if (change.level == m_level) continue;  // a chunk's start, at the level the line had
      if (m_watching && change.time > 0) {
        // It changed: no more to say of the others.
        m_watching = false;
        m_pool.stop_watching();
      }
      m_level = change.level;
      m_shown = change.time;
      event = change;
      return LineStatus::change;
    }
    if (m_failed) return LineStatus::error;
    if (m_ended) return finish(event);
    take_changes();
  }
}

void SrSource::take_changes() {
  ChangeFeed& slot = m_pool.slot(m_chunk);
  m_index = 0;
  switch (slot.take(m_taken.get(), kTakenChanges, m_count, ChangeFeed::WhenEmpty::return_pending)) {
    case ChangeFeed::Take::changes:
      break;
    case ChangeFeed::Take::pending:
      // Waiting for a thread, which may be inflating a long stretch without a change: a stop
      // asked for ends the line where it is known.
      m_known = std::max(m_known, slot.known());
      if (stop_requested()) return end_at(std::max(m_shown, m_known));
      slot.wait_for(kStopCheckNs);
      break;
    case ChangeFeed::Take::ended:
      m_known = std::max(m_known, slot.known());
      m_pool.pass(m_chunk);
      ++m_chunk;
      if (m_chunk == m_pool.chunks()) return end_at(m_session.samples);
      if (stop_requested()) return end_at(std::max(m_shown, m_known));
      break;
    case ChangeFeed::Take::failed:
      m_error = m_session.name + ": " + slot.failure();
      m_held_until = std::max(m_shown, slot.known());
      m_failed = true;
      break;
  }
}

void SrSource::end_at(std::uint64_t at) {
  m_ended = true;
  m_end = at;
  // Read to its end, a line that never changed: the others that did.
  if (m_watching && at == m_session.samples && m_pool.chunks() > 0) {
    const std::string changed = never_changed_notice(m_session.name, m_session.metadata,
                                                     m_session.channel, m_pool.activity());
    if (!changed.empty()) m_notices.push_back(changed);
  }
  m_watching = false;
}

LineStatus SrSource::finish(LineEvent& event) {
  event.time = m_end;
  event.level = m_level;
  return LineStatus::end;
}

// What keeps the session's samples from being read as the line (channel `channel_index`,
// `channel_label` as messages name it), or ""; `samples` then the number of its samples.
// (`unfinished`: the session was cut short.)
std::string samples_fault(const SessionMetadata& metadata, const std::vector<ZipMember>& chunks,
                          unsigned channel_index, const std::string& channel_label, bool unfinished,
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
    if (chunks[i].bytes / unit_size > UINT64_MAX - samples) {
      return "damaged session: its chunks hold more than 2^64 samples";
    }
    samples += chunks[i].bytes / unit_size;
    if (chunks[i].bytes % unit_size != 0) {
      return "damaged session: chunk " + std::to_string(i + 1) + " of " +
             std::to_string(chunks.size()) + " holds " + std::to_string(chunks[i].bytes) +
             " bytes, not whole samples of " + std::to_string(unit_size);
    }
  }
  // A session cut short before its first chunk is an empty one.
  if (samples == 0 && !unfinished) return "no samples in the session";
  return {};
}

// The notices of a session opened: which channel is the line, a rate too slow for the
// program's ticks, a session cut short.
std::vector<std::string> opening_notices(const Session& session, bool named, bool unfinished) {
  std::vector<std::string> notices;
  const std::string& path = session.name;
  if (std::string chosen = chosen_channel_notice(path, session.metadata, named); !chosen.empty()) {
    notices.push_back(std::move(chosen));
  }
  if (session.metadata.rate < kSlowestRate) {
    char* rate = sr_samplerate_string(session.metadata.rate);
    notices.push_back(path + ": sampled at " + rate + ", too slowly to time the program's " +
                      "runs (its ticks are 19.28 us): keys may be shown wrong; sample at " +
                      "250 kHz or more (1 MHz is best)");
    g_free(rate);
  }
  if (unfinished) {
    notices.push_back(path + ": the session was not finished (its recording was cut short): " +
                      "it is read up to its last whole chunk; for a file that sigrok's tools " +
                      "open, replay it once with QX_RECORD=new.sr");
  }
  return notices;
}

// The session at `path` read up to its samples, its line the channel `channel_name` (when
// `named`); false with `error` set (one line) when it cannot be read.
bool read_session_file(const std::string& path, const std::string& channel_name, bool named,
                       Session& session, bool& unfinished, std::string& error) {
  session.name = path;
  // The file is opened once: its directory gives the chunks, and the reading threads read
  // them from it.
  session.file = std::make_unique<ZipFile>();
  std::string reason;
  if (!session.file->open(path, reason)) {
    error = path + ": " +
            (session.file->not_a_file()
                 ? "a sigrok session must be a file (its zip archive is read from its end), not " +
                       reason
                 : reason);
    return false;
  }
  if (!read_session(*session.file, session.chunks, session.metadata, unfinished, reason)) {
    error = path + ": " + reason;
    return false;
  }
  // The metadata says what the session holds, as libsigrok reads it: its rate, its samples'
  // size and its channels.
  std::string label;
  choose_listed_channel(session.metadata, channel_name, named, session.channel, label, reason);
  if (reason.empty()) {
    reason = samples_fault(session.metadata, session.chunks, session.channel, label, unfinished,
                           session.samples);
  }
  if (!reason.empty()) {
    error = path + ": " + reason;
    return false;
  }
  session.watch = !named && session.metadata.logic.size() > 1;
  return true;
}

// The session at `path`, its line the channel `channel_name` (when `named`); null with `error`
// set (one line) when it cannot be read, or there is not the memory to read it.
std::unique_ptr<LineSource> open_session(const std::string& path, const std::string& channel_name,
                                         bool named, std::string& error) {
  try {
    Session session;
    bool unfinished = false;
    if (!read_session_file(path, channel_name, named, session, unfinished, error)) return nullptr;
    std::vector<std::string> notices = opening_notices(session, named, unfinished);
    auto source = std::make_unique<SrSource>(std::move(session));
    for (std::string& notice : notices) source->notice(std::move(notice));
    std::string reason;
    if (!source->start(reason)) {
      error = path + ": " + reason;
      return nullptr;
    }
    return source;
  } catch (const std::bad_alloc&) {
    error = path + ": not enough memory to read the session";
    return nullptr;
  }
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
#ifdef QX_HAVE_SIGROK
  return open_session(path, channel_name, named, error);
#else
  return nullptr;
#endif
}

}  // namespace lines
