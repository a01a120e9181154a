#include "lines/sigrok/sr_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lines/named_path.h"
#include "lines/sigrok/sigrok_library.h"

#ifdef QX_HAVE_SIGROK
#include <glib.h>
#include <libsigrok/libsigrok.h>
#include <sched.h>
#include <sys/stat.h>
#include <zlib.h>

#ifdef QX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lines/change_feed.h"
#include "lines/signal_free_thread.h"
#include "lines/sigrok/zip_records.h"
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
constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;
// The largest sample read: the block the samples are inflated in holds some whole ones.
constexpr std::uint64_t kMaxUnitBytes = kSampleBytes / 4;
constexpr const char* kNoLogicChannels = "no logic channels in the session";

// The session file, read where it lies: the threads that read its chunks read it at once.
class SessionFile {
 public:
  SessionFile() = default;
  SessionFile(const SessionFile&) = delete;
  SessionFile& operator=(const SessionFile&) = delete;
  ~SessionFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool open(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return false;
    m_size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
  std::uint64_t size() const { return m_size; }
  // `size` bytes at `offset`; false when the file has not all of them.
  bool read_at(void* out, std::size_t size, std::uint64_t offset) const {
    auto* at = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      const ssize_t got = ::pread(m_fd, at, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      at += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int m_fd = -1;
  std::uint64_t m_size = 0;
};

// Reads a file from an offset on, a buffer's worth at a time.
class FileCursor {
 public:
  FileCursor(const SessionFile& file, std::uint64_t offset)
      : m_file(file), m_offset(offset), m_buffer(kInputBytes) {}
  bool read(void* out, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      if (m_pos == m_len) {
        const std::uint64_t left = m_file.size() > m_offset ? m_file.size() - m_offset : 0;
        m_len = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_buffer.size()));
        m_pos = 0;
        if (m_len == 0 || !m_file.read_at(m_buffer.data(), m_len, m_offset)) return false;
        m_offset += m_len;
      }
      const std::size_t part = std::min(size, m_len - m_pos);
      std::memcpy(at, m_buffer.data() + m_pos, part);
      m_pos += part;
      at += part;
      size -= part;
    }
    return true;
  }

 private:
  const SessionFile& m_file;
  std::uint64_t m_offset;  // of the byte after the buffer
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
};

std::uint64_t le(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// One file of the session's zip archive that holds logic samples, as the archive describes it.
struct Chunk {
  std::uint64_t offset = 0;  // of its local header
  std::uint64_t bytes = 0;
  std::uint64_t stored_bytes = 0;  // as the archive holds them
  std::uint32_t crc = 0;
  std::uint16_t method = kZipStored;
};

constexpr const char* kNotZip = "Not a zip archive";
constexpr const char* kInconsistent = "Zip archive inconsistent";

// The sizes and the offset of a directory entry's `chunk` that were too large for their places,
// from its zip64 extra field, which holds them in this order; false when it is cut short.
bool read_zip64_extra(const std::vector<std::uint8_t>& extra, Chunk& chunk) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t id = le(&extra[at], 2);
    const std::size_t length = le(&extra[at + 2], 2);
    std::size_t field = at + 4;
    const std::size_t field_end = std::min(extra.size(), field + length);
    if (id == 1) {
      for (std::uint64_t* value : {&chunk.bytes, &chunk.stored_bytes, &chunk.offset}) {
        if (*value != 0xffffffff) continue;
        if (field + 8 > field_end) return false;
        *value = le(&extra[field], 8);
        field += 8;
      }
    }
    at = field_end;
  }
  return true;
}

// Calls `take(name, chunk)` for each file the archive's directory lists, in its order. False
// with `reason` set (as the zip library would name it) when the archive has no directory that
// reads; `found` tells whether it had one at all.
template <typename Take>
bool walk_directory(const SessionFile& file, Take&& take, bool& found, std::string& reason) {
  constexpr std::size_t kEndBytes = 22;
  constexpr std::size_t kLocatorBytes = 20;
  constexpr std::size_t kEntryBytes = 46;
  found = false;
  reason = kNotZip;
  // The end record is in the last 64 KiB (its comment at most) and 22 bytes.
  const std::uint64_t tail =
      std::min<std::uint64_t>(file.size(), kEndBytes + kLocatorBytes + 0xffff);
  std::vector<std::uint8_t> last(static_cast<std::size_t>(tail));
  if (tail < kEndBytes || !file.read_at(last.data(), last.size(), file.size() - tail)) {
    return false;
  }
  std::size_t end = last.size() - kEndBytes + 1;
  bool located = false;
  while (end-- > 0) {
    if (le(&last[end], 4) == 0x06054b50 && end + kEndBytes + le(&last[end + 20], 2) <= tail) {
      located = true;
      break;
    }
  }
  if (!located) return false;
  found = true;
  reason = kInconsistent;
  const std::uint64_t end_offset = file.size() - tail + end;
  std::uint64_t entries = le(&last[end + 10], 2);
  std::uint64_t size = le(&last[end + 12], 4);
  std::uint64_t start = le(&last[end + 16], 4);
  if (end >= kLocatorBytes && le(&last[end - kLocatorBytes], 4) == 0x07064b50) {
    std::uint8_t record[56];
    if (!file.read_at(record, sizeof record, le(&last[end - kLocatorBytes + 8], 8)) ||
        le(record, 4) != 0x06064b50) {
      return false;
    }
    entries = le(record + 32, 8);
    size = le(record + 40, 8);
    start = le(record + 48, 8);
  }
  if (start > end_offset || size > end_offset - start || entries > size / kEntryBytes) {
    return false;
  }
  FileCursor cursor(file, start);
  std::string name;
  std::vector<std::uint8_t> extra;
  for (std::uint64_t i = 0; i < entries; ++i) {
    std::uint8_t entry[kEntryBytes];
    if (!cursor.read(entry, sizeof entry) || le(entry, 4) != 0x02014b50) return false;
    Chunk chunk;
    chunk.method = static_cast<std::uint16_t>(le(entry + 10, 2));
    chunk.crc = static_cast<std::uint32_t>(le(entry + 16, 4));
    chunk.stored_bytes = le(entry + 20, 4);
    chunk.bytes = le(entry + 24, 4);
    chunk.offset = le(entry + 42, 4);
    name.resize(le(entry + 28, 2));
    extra.resize(le(entry + 30, 2));
    const std::size_t comment = le(entry + 32, 2);
    if (!cursor.read(name.data(), name.size()) || !cursor.read(extra.data(), extra.size())) {
      return false;
    }
    for (std::size_t skipped = 0; skipped < comment; ++skipped) {
      std::uint8_t byte = 0;
      if (!cursor.read(&byte, 1)) return false;
    }
    if (!read_zip64_extra(extra, chunk)) return false;
    take(name, chunk);
  }
  return true;
}

// Calls `take(name, chunk)` for each whole file of a session cut short (its recording stopped
// before it was closed), which has its files, each after its local header, but not the
// directory that ends a closed archive. False when it has none.
template <typename Take>
bool walk_local_headers(const SessionFile& file, Take&& take) {
  std::uint64_t offset = 0;
  std::size_t files = 0;
  std::string name;
  for (;;) {
    std::uint8_t header[kZipLocalHeaderBytes];
    ZipEntry entry;
    std::size_t name_bytes = 0;
    std::size_t extra_bytes = 0;
    if (!file.read_at(header, sizeof header, offset) ||
        !read_zip_local_header(header, offset, entry, name_bytes, extra_bytes)) {
      break;
    }
    name.resize(name_bytes);
    const std::uint64_t end =
        offset + sizeof header + name_bytes + extra_bytes + entry.stored_bytes;
    if (end > file.size() || !file.read_at(name.data(), name.size(), offset + sizeof header)) {
      break;  // it was being written
    }
    Chunk chunk;
    chunk.offset = offset;
    chunk.bytes = entry.bytes;
    chunk.stored_bytes = entry.stored_bytes;
    chunk.crc = entry.crc;
    chunk.method = entry.method;
    take(name, chunk);
    ++files;
    offset = end;
  }
  return files > 0;
}

// Where the data of the file at `chunk` begins (after its local header); false when there is
// no local header there.
bool data_offset(const SessionFile& file, const Chunk& chunk, std::uint64_t& offset) {
  std::uint8_t header[kZipLocalHeaderBytes];
  if (!file.read_at(header, sizeof header, chunk.offset) || le(header, 4) != kZipLocalHeader) {
    return false;
  }
  offset = chunk.offset + sizeof header + le(header + 26, 2) + le(header + 28, 2);
  return true;
}

// The whole content of a small file of the archive, checked against its size and CRC.
bool read_small_file(const SessionFile& file, const Chunk& chunk, std::string& text) {
  std::uint64_t offset = 0;
  // (Deflated, it takes a few bytes more than its size at most.)
  if (chunk.stored_bytes > chunk.bytes + 4096 || !data_offset(file, chunk, offset)) return false;
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(chunk.stored_bytes));
  if (!file.read_at(stored.data(), stored.size(), offset)) return false;
  text.assign(static_cast<std::size_t>(chunk.bytes), '\0');
  auto* out = reinterpret_cast<Bytef*>(text.data());
  if (chunk.method == kZipStored) {
    if (chunk.stored_bytes != chunk.bytes) return false;
    std::memcpy(out, stored.data(), stored.size());
  } else if (chunk.method == kZipDeflated) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = stored.data();
    stream.avail_in = static_cast<uInt>(stored.size());
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(text.size());
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == text.size();
    inflateEnd(&stream);
    if (!whole) return false;
  } else {
    return false;
  }
  return crc32(0, out, static_cast<uInt>(text.size())) == chunk.crc;
}

// A zip method the reader cannot inflate (7-Zip's Deflate64, say) as an error line names it,
// for `what` of the session; empty when it can be read.
std::string unreadable_method(std::uint16_t method, const std::string& what) {
  if (method == kZipStored || method == kZipDeflated) return {};
  struct Named {
    std::uint16_t method;
    const char* name;
  };
  static constexpr Named kNames[] = {{9, "Deflate64"}, {12, "bzip2"}, {14, "LZMA"},
                                     {93, "zstd"},     {95, "xz"},    {98, "PPMd"}};
  std::string name = "an unknown method";
  for (const Named& named : kNames) {
    if (named.method == method) name = named.name;
  }
  return what + " is compressed with " + name + " (zip method " + std::to_string(method) +
         "), which qx_read cannot read: repack the archive with Deflate (7-Zip: -mm=Deflate)";
}

// What a session's metadata says of its first device.
struct Metadata {
  std::string capture_file;  // the name its chunks are named after
  std::uint64_t rate = 0;
  std::uint64_t unit_size = 1;
  std::vector<std::pair<unsigned, std::string>> logic;  // channel indexes and names, in order
  std::vector<std::string> analog;                      // the analog channels' names
};

// The metadata, read from its text; false with `reason` set.
bool parse_metadata(const std::string& text, Metadata& metadata, std::string& reason) {
  GKeyFile* keys = g_key_file_new();
  if (!g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(keys);
    reason = "damaged session: its metadata is not a key file";
    return false;
  }
  const auto string = [&](const char* key, std::string& value) {
    gchar* found = g_key_file_get_string(keys, "device 1", key, nullptr);
    if (found != nullptr) value = found;
    g_free(found);
    return found != nullptr;
  };
  std::string rate;
  if (string("samplerate", rate) && sr_parse_sizestring(rate.c_str(), &metadata.rate) != SR_OK) {
    metadata.rate = 0;
  }
  std::string unit_size;
  if (string("unitsize", unit_size)) {
    metadata.unit_size = std::strtoull(unit_size.c_str(), nullptr, 10);
  }
  std::string probes;
  string("total probes", probes);
  const unsigned long long total = std::strtoull(probes.c_str(), nullptr, 10);
  for (unsigned long long probe = 1; probe <= total && probe <= kMaxUnitBytes * 8; ++probe) {
    std::string name;
    if (string(("probe" + std::to_string(probe)).c_str(), name)) {
      metadata.logic.emplace_back(static_cast<unsigned>(probe - 1), name);
    }
  }
  // The analog channels ("analogN", N counting on from the logic ones), to name them as such.
  gsize count = 0;
  gchar** names = g_key_file_get_keys(keys, "device 1", &count, nullptr);
  for (gsize i = 0; names != nullptr && i < count; ++i) {
    const std::string key = names[i];
    if (key.size() > 6 && key.compare(0, 6, "analog") == 0 &&
        key.find_first_not_of("0123456789", 6) == std::string::npos) {
      std::string name;
      if (string(key.c_str(), name)) metadata.analog.push_back(name);
    }
  }
  g_strfreev(names);
  const bool has_capture = string("capturefile", metadata.capture_file);
  g_key_file_free(keys);
  if (!has_capture) {
    reason = kNoLogicChannels;
    return false;
  }
  return true;
}

// The message of a file that is no session, or a damaged one, with the zip library's words.
std::string not_a_session(const char* zip) {
  return std::string("not a sigrok session file, or a damaged one (zip: ") + zip + ")";
}

// The session's metadata file, found in its directory or, in a session cut short (its files
// but no directory), in its local headers (`unfinished` then set). False with `reason` set
// when the file is no session.
bool find_metadata_file(const SessionFile& file, Chunk& metadata_file, bool& unfinished,
                        std::string& reason) {
  bool has_metadata = false;
  bool has_version = false;
  const auto find_metadata = [&](const std::string& name, const Chunk& chunk) {
    if (name == "metadata" && !has_metadata) {
      metadata_file = chunk;
      has_metadata = true;
    }
    if (name == "version") has_version = true;
  };
  bool found = false;
  unfinished = false;
  if (!walk_directory(file, find_metadata, found, reason)) {
    // A session cut short has its files but no directory.
    if (found || !walk_local_headers(file, find_metadata) || !has_version) {
      reason = not_a_session(found ? kInconsistent : kNotZip);
      return false;
    }
    unfinished = true;
  }
  reason.clear();
  if (!has_metadata) {
    reason = unfinished ? not_a_session(kNotZip) : "not a sigrok session file (it has no metadata)";
    return false;
  }
  return true;
}

// The session's metadata, read from its file and parsed. False with `reason` set when it is
// too large, cannot be read or says no logic channels.
bool read_metadata(const SessionFile& file, const Chunk& metadata_file, Metadata& metadata,
                   std::string& reason) {
  if (metadata_file.bytes > kMaxMetadataBytes) {
    reason = "damaged session: its metadata is " + std::to_string(metadata_file.bytes) + " bytes";
    return false;
  }
  reason = unreadable_method(metadata_file.method, "its metadata");
  if (!reason.empty()) return false;
  std::string text;
  if (!read_small_file(file, metadata_file, text)) {
    reason = "damaged session: its metadata cannot be read";
    return false;
  }
  return parse_metadata(text, metadata, reason);
}

// The chunks of the capture file `base`: the file itself, else its numbered parts ("base-1",
// "base-2" ...), those found, by number, up to the first missing one.
std::vector<Chunk> capture_chunks(const SessionFile& file, const std::string& base,
                                  bool unfinished) {
  std::vector<Chunk> chunks;
  const std::string prefix = base + "-";
  Chunk whole;
  bool has_whole = false;
  // The parts in order go straight to `chunks`; those listed before a part ahead of them wait.
  std::map<std::uint64_t, Chunk> ahead;
  std::uint64_t listed = 0;  // parts 1 to this are in `chunks`
  const auto find_chunks = [&](const std::string& name, const Chunk& chunk) {
    if (name == base) {
      if (!has_whole) whole = chunk;
      has_whole = true;
      return;
    }
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name[prefix.size()] == '0') {
      return;
    }
    std::uint64_t number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(name[i]) - '0';
      if (digit > 9 || number > 1'000'000'000) return;
      number = number * 10 + digit;
    }
    if (number <= listed) return;  // a name listed twice: the first
    if (number > listed + 1) {
      ahead.emplace(number, chunk);
      return;
    }
    chunks.push_back(chunk);
    ++listed;
    for (auto next = ahead.find(listed + 1); next != ahead.end(); next = ahead.find(listed + 1)) {
      chunks.push_back(next->second);
      ahead.erase(next);
      ++listed;
    }
  };
  if (unfinished) {
    walk_local_headers(file, find_chunks);
  } else {
    bool found = false;
    std::string reason;
    walk_directory(file, find_chunks, found, reason);
  }
  if (has_whole) {
    chunks.assign(1, whole);
  }
  chunks.shrink_to_fit();
  return chunks;
}

// The chunks of logic samples of the session's first device, in the order libsigrok reads
// them: its capture file ("logic-1"), else "logic-1-1", "logic-1-2" ... up to the first
// missing one; and what its metadata says of them. A session cut short (no directory at its
// end) is read as far as its files are whole (`unfinished` then set). False with `reason` set
// when the file is no session, or the device has no logic channels.
bool logic_chunks_of(const SessionFile& file, std::vector<Chunk>& chunks, Metadata& metadata,
                     bool& unfinished, std::string& reason) {
  chunks.clear();
  // The directory is walked twice, keeping only what is needed: first for the metadata,
  // which names the chunks, then for the chunks.
  Chunk metadata_file;
  if (!find_metadata_file(file, metadata_file, unfinished, reason) ||
      !read_metadata(file, metadata_file, metadata, reason)) {
    return false;
  }
  chunks = capture_chunks(file, metadata.capture_file, unfinished);
  if (unfinished && chunks.empty()) {
    reason = not_a_session(kNotZip);
    return false;
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    reason = unreadable_method(chunks[i].method, "its sample data (chunk " + std::to_string(i + 1) +
                                                     " of " + std::to_string(chunks.size()) + ")");
    if (!reason.empty()) return false;
  }
  return true;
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
  // (`first_sample`: the index of its first sample in the session.)
  std::string read(const SessionFile& file, const Chunk& chunk, std::uint64_t first_sample,
                   std::size_t number, std::size_t count, SampleFeeder& feeder);

 private:
  enum class Step { more, full, closed };
  // `made` bytes more at m_samples + m_carry: checked, counted and scanned whole samples.
  Step take(std::size_t made, const Chunk& chunk, SampleFeeder& feeder);
  // The deflated data of the chunk, from `offset` in the file, through zlib; false when it is
  // damaged.
  bool inflate_all(const SessionFile& file, std::uint64_t offset, const Chunk& chunk,
                   SampleFeeder& feeder, bool& closed);
  // The stored data of the chunk; false when the file ends before it does.
  bool read_all(const SessionFile& file, std::uint64_t offset, const Chunk& chunk,
                SampleFeeder& feeder, bool& closed);
#ifdef QX_HAVE_LIBDEFLATE
  enum class Whole { fed, closed, crc_failed, not_whole };
  // The chunk inflated whole, then its samples checked and scanned a cache's worth at a time;
  // not_whole (with nothing fed) when it does not inflate to its size.
  Whole inflate_whole(const SessionFile& file, std::uint64_t offset, const Chunk& chunk,
                      SampleFeeder& feeder);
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

std::string ChunkReader::read(const SessionFile& file, const Chunk& chunk,
                              std::uint64_t first_sample, std::size_t number, std::size_t count,
                              SampleFeeder& feeder) {
  m_bytes = 0;
  m_carry = 0;
  m_crc = crc32(0, Z_NULL, 0);
  m_too_long = false;
  // The chunk's changes are found against its own first sample; the reader drops the one at
  // its start when the line already had that level.
  feeder.start_at(first_sample);
  const bool deflated = chunk.method == kZipDeflated;
  if (!deflated && chunk.method != kZipStored) {
    return chunk_fault(number, count, "cannot be read (zip: Compression method not supported)");
  }
  std::uint64_t offset = 0;
  if (!data_offset(file, chunk, offset)) {
    return chunk_fault(number, count, "cannot be read (zip: no local header)");
  }
#ifdef QX_HAVE_LIBDEFLATE
  if (deflated && chunk.bytes > 0 && chunk.bytes <= kWholeChunkBytes &&
      chunk.stored_bytes <= kWholeInputBytes) {
    switch (inflate_whole(file, offset, chunk, feeder)) {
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
  bool closed = false;
  const bool read = deflated ? inflate_all(file, offset, chunk, feeder, closed)
                             : read_all(file, offset, chunk, feeder, closed);
  // The changes found go out in any case: those before a fault are the line's.
  if (closed || feeder.publish() != ChangeFeed::Put::ok) return {};
  if (m_too_long) {
    return chunk_fault(
        number, count,
        "holds more than its " + std::to_string(chunk.bytes / m_unit_size) + " samples");
  }
  if (!read || m_bytes != chunk.bytes) {
    return chunk_fault(number, count,
                       "ends after " + std::to_string(m_bytes / m_unit_size) + " of its " +
                           std::to_string(chunk.bytes / m_unit_size) + " samples");
  }
  if (m_crc != chunk.crc) return chunk_fault(number, count, "fails its CRC check");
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
  if (samples > 0 && feeder.add(m_samples.get(), samples) != ChangeFeed::Put::ok) {
    return Step::closed;
  }
  m_carry = held - samples * m_unit_size;
  if (m_carry > 0) std::memmove(m_samples.get(), m_samples.get() + samples * m_unit_size, m_carry);
  return m_too_long ? Step::full : Step::more;
}

bool ChunkReader::inflate_all(const SessionFile& file, std::uint64_t offset, const Chunk& chunk,
                              SampleFeeder& feeder, bool& closed) {
  inflateReset(&m_stream);
  m_stream.avail_in = 0;
  std::uint64_t left =
      std::min(chunk.stored_bytes, file.size() > offset ? file.size() - offset : 0);
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (m_stream.avail_in == 0) {
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputBytes));
      // A read error, or the data ends before the stream.
      if (part == 0 || !file.read_at(m_input.get(), part, offset)) return false;
      offset += part;
      left -= part;
      m_stream.next_in = m_input.get();
      m_stream.avail_in = static_cast<uInt>(part);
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

bool ChunkReader::read_all(const SessionFile& file, std::uint64_t offset, const Chunk& chunk,
                           SampleFeeder& feeder, bool& closed) {
  std::uint64_t left =
      std::min(chunk.stored_bytes, file.size() > offset ? file.size() - offset : 0);
  while (left > 0) {
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, kSampleBytes - m_carry));
    if (!file.read_at(m_samples.get() + m_carry, part, offset)) return false;
    offset += part;
    left -= part;
    const Step step = take(part, chunk, feeder);
    if (step == Step::closed) closed = true;
    if (step != Step::more) return step == Step::full;
  }
  return m_bytes == chunk.stored_bytes;
}

#ifdef QX_HAVE_LIBDEFLATE
ChunkReader::Whole ChunkReader::inflate_whole(const SessionFile& file, std::uint64_t offset,
                                              const Chunk& chunk, SampleFeeder& feeder) {
  if (m_whole == nullptr) m_whole = libdeflate_alloc_decompressor();
  if (m_whole == nullptr) return Whole::not_whole;
  m_whole_input.resize(static_cast<std::size_t>(chunk.stored_bytes));
  if (m_whole_samples.size() < chunk.bytes) m_whole_samples.resize(chunk.bytes);
  if (!file.read_at(m_whole_input.data(), m_whole_input.size(), offset)) return Whole::not_whole;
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
    if (feeder.add(samples + at, bytes / m_unit_size) != ChangeFeed::Put::ok) {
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
  SrSource(std::string name, std::unique_ptr<SessionFile> file, unsigned channel,
           unsigned unit_size, std::uint64_t rate, std::vector<Chunk> chunks, std::uint64_t total)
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
  const std::vector<Chunk> m_chunks;
  const std::uint64_t m_total;  // samples
  const unsigned m_workers;
  const std::size_t m_window;                        // chunks read at once
  std::vector<std::unique_ptr<ChangeFeed>> m_slots;  // chunk k's changes in slot k % window
  const std::unique_ptr<SessionFile> m_file;         // the threads'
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

// The line's channel among those a session's metadata lists, as choose_logic_channel() picks
// it among a device's.
bool choose_listed_channel(const Metadata& metadata, const std::string& wanted, bool named,
                           unsigned& index, std::string& label, std::string& reason) {
  if (metadata.logic.empty()) {
    reason = kNoLogicChannels;
    return false;
  }
  std::string names;
  for (const auto& [channel, name] : metadata.logic) {
    if (!named || name == wanted) {
      index = channel;
      label = name;
      return true;
    }
    if (!names.empty()) names += ", ";
    names += name;
  }
  for (const std::string& analog : metadata.analog) {
    if (analog != wanted) continue;
    reason = "channel " + wanted + " is an analog channel; the line needs a logic one (logic " +
             "channels: " + names + ")";
    return false;
  }
  reason = "no channel named " + wanted + " (channels: " + names + ")";
  return false;
}

// Which channel the line is when the session has several and none was named, and the others,
// as a VCD's notice says; empty when there is nothing to say.
std::string chosen_channel_notice(const std::string& path, const Metadata& metadata, bool named) {
  const auto& logic = metadata.logic;
  if (named || logic.size() < 2) return {};
  constexpr std::size_t kListed = 8;
  std::string notice = path + ": the line is " + logic.front().second +
                       ", the first of its logic channels; the " + "others: ";
  for (std::size_t i = 1; i < logic.size() && i <= kListed; ++i) {
    notice += (i > 1 ? ", " : "") + logic[i].second;
  }
  if (logic.size() - 1 > kListed) {
    notice += " and " + std::to_string(logic.size() - 1 - kListed) + " more";
  }
  return notice + " (name one after '#', as " + path + "#" + logic[1].second + ")";
}

// What keeps the session's samples from being read as the line (channel `channel_index`,
// `channel_label` as messages name it), or ""; `samples` then the number of its samples.
std::string samples_fault(const Metadata& metadata, const std::vector<Chunk>& chunks,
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
  // The file is opened once: its directory gives the chunks, and the reading threads read
  // them from it.
  auto file = std::make_unique<SessionFile>();
  if (!file->open(path)) {
    error = path + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  std::vector<Chunk> chunks;
  Metadata metadata;
  bool unfinished = false;
  if (!logic_chunks_of(*file, chunks, metadata, unfinished, reason)) {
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
#else
  return nullptr;
#endif
}

}  // namespace lines
