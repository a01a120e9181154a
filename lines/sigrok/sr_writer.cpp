#include "lines/sigrok/sr_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "lines/line_source.h"
#include "lines/sigrok/run_crc.h"
#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/zip_records.h"

#ifdef QX_HAVE_SIGROK
#include <libsigrok/libsigrok.h>
#include <zlib.h>
#ifdef QX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#endif

namespace lines {
namespace {

// Samples in one chunk at most: a chunk is also cut whenever flush() asks.
constexpr std::size_t kBlockSamples = 4 << 20;
// A chunk whose runs are this long on average, or longer, is deflated from its runs.
constexpr std::size_t kSamplesPerRun = 16;
// More runs than this in one chunk and it is surely not: its samples are written out.
constexpr std::size_t kMostRuns = kBlockSamples / kSamplesPerRun;

#ifdef QX_HAVE_SIGROK
std::uint32_t checksum(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#ifdef QX_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, data, size);
#else
  while (size > 0) {
    const uInt part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, data, part));
    data += part;
    size -= part;
  }
  return crc;
#endif
}

// What libsigrok writes as a session's metadata, for one logic channel TXD at `rate`.
std::string metadata_text(std::uint64_t rate) {
  return std::string("[global]\nsigrok version=") + sr_package_version_string_get() +
         "\n\n[device 1]\ncapturefile=logic-1\ntotal probes=1\nsamplerate=" +
         session_rate_text(rate) + "\ntotal analog=0\nprobe1=TXD\nunitsize=1\n";
}
#endif

}  // namespace

// Written here rather than asked of libsigrok (sr_samplerate_string), whose allocator ends the
// process when memory runs out: the rate in the largest unit that leaves a whole number of
// at least 1 before the point, the fraction's trailing zeros dropped.
std::string session_rate_text(std::uint64_t rate) {
  constexpr char kPrefixes[] = "kMGTPE";
  std::uint64_t divisor = 1;
  int prefix = -1;
  while (prefix + 1 < static_cast<int>(sizeof kPrefixes) - 1 && rate / divisor >= 1000) {
    divisor *= 1000;
    ++prefix;
  }
  std::string text = std::to_string(rate / divisor);
  if (divisor > 1) {
    std::string fraction = std::to_string(rate % divisor + divisor).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
  }
  text += " ";
  if (prefix >= 0) text += kPrefixes[prefix];
  return text + "Hz";
}

#ifdef QX_HAVE_SIGROK
// Raw deflate, as zip holds it: run-length matching, which is all a line's samples need and
// several times faster than the general search.
struct SrWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  std::vector<std::uint8_t> out;
  Deflater() { ready = deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  // `size` bytes at `data`, deflated into `out`.
  bool deflate_all(const std::uint8_t* data, std::size_t size) {
    if (!ready || deflateReset(&stream) != Z_OK) return false;
    out.resize(deflateBound(&stream, static_cast<uLong>(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return false;
    out.resize(stream.total_out);
    return true;
  }
};
#else
struct SrWriter::Deflater {};
#endif

SrWriter::SrWriter() = default;

SrWriter::~SrWriter() {
  if (m_fd >= 0) close(m_written);
}

bool SrWriter::fail(const std::string& reason) {
  m_error = m_path + ": " + reason;
  return false;
}

bool SrWriter::broken(const std::string& reason) {
  m_ok = false;
  return fail("cannot write the session: " + reason);
}

bool SrWriter::write_fail() {
  return broken(std::strerror(errno));
}

void SrWriter::close_file() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool SrWriter::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(m_fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return write_fail();
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    m_offset += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

bool SrWriter::open(const std::string& path, std::uint64_t rate, std::uint8_t initial_level) {
  close_file();
  m_path = path;
  m_error.clear();
  m_members.clear();
  m_offset = 0;
  m_block_fill = 0;
  m_block_changed = false;
  m_block_written = false;
  m_runs.clear();
  m_written = 0;
  m_last_change = 0;
  m_level = initial_level != 0 ? 1 : 0;
  m_block_level = m_level;
  m_ok = false;
  if (!sigrok_available()) return fail(kSigrokMissing);
  if (rate == 0) return fail("no sample rate");
  // (Every sample index is counted in 64 bits, up to the latest time a line may reach.)
  constexpr std::uint64_t kMaxRate = UINT64_MAX / kLatestRecordedSecond;
  if (rate > kMaxRate) {
    return fail("a sample rate of " + std::to_string(rate) + " Hz, past the " +
                std::to_string(kMaxRate) +
                " Hz at most that a session can count to the emulated clock's end");
  }
#ifdef QX_HAVE_SIGROK
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) return fail(std::string("cannot create: ") + std::strerror(errno));
  m_deflater = std::make_unique<Deflater>();
  if (!m_deflater->ready) return broken("zlib cannot deflate");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr && local.tm_year >= 80) {
    m_modified_time =
        static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    m_modified_date = static_cast<std::uint16_t>((local.tm_year - 80) << 9 |
                                                 (local.tm_mon + 1) << 5 | local.tm_mday);
  }
  m_ok = true;
  // The session's format version, then what it holds: a recording cut short has them.
  const std::uint8_t version[] = {'2'};
  ZipEntry member;
  member.name = "version";
  member.bytes = sizeof version;
  member.stored_bytes = sizeof version;
  member.crc = checksum(0, version, sizeof version);
  if (!write_member(member, version)) return false;
  const std::string metadata = metadata_text(rate);
  const auto* text = reinterpret_cast<const std::uint8_t*>(metadata.data());
  if (!m_deflater->deflate_all(text, metadata.size())) {
    return broken("zlib cannot deflate");
  }
  member.name = "metadata";
  member.bytes = metadata.size();
  member.stored_bytes = m_deflater->out.size();
  member.crc = checksum(0, text, metadata.size());
  member.method = kZipDeflated;
  return write_member(member, m_deflater->out.data());
#else
  return false;
#endif
}

bool SrWriter::write_member(ZipEntry member, const std::uint8_t* stored) {
  member.offset = m_offset;
  member.modified_time = m_modified_time;
  member.modified_date = m_modified_date;
  m_out.clear();
  append_zip_local_header(m_out, member);
  // The header and the data in one write, the data from where it lies.
  iovec parts[2] = {
      {m_out.data(), m_out.size()},
      {const_cast<std::uint8_t*>(stored), static_cast<std::size_t>(member.stored_bytes)}};
  int first = 0;
  while (first < 2) {
    const ssize_t wrote = ::writev(m_fd, parts + first, 2 - first);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return write_fail();
    }
    m_offset += static_cast<std::uint64_t>(wrote);
    auto done = static_cast<std::size_t>(wrote);
    while (first < 2 && done >= parts[first].iov_len) {
      done -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  m_members.push_back(std::move(member));
  return true;
}

bool SrWriter::write_block() {
#ifdef QX_HAVE_SIGROK
  if (m_block_fill == 0) return true;
  ZipEntry member;
  member.name = "logic-1-" + std::to_string(m_members.size() - 1);  // after version, metadata
  member.bytes = m_block_fill;
  member.method = kZipDeflated;
  const bool quiet = !m_block_changed;
  const std::uint8_t level = m_block_level;
  const bool few_runs = !m_block_written && m_runs.size() <= member.bytes / kSamplesPerRun;
  m_block_fill = 0;
  m_block_changed = false;
  m_block_level = m_level;
  if (quiet && m_quiet_samples == member.bytes && m_quiet_level == level) {
    m_runs.clear();
    member.crc = m_quiet_crc;
    member.stored_bytes = m_quiet.size();
    return write_member(member, m_quiet.data());
  }
  // Samples in few runs (a line's) are checked and deflated from their runs, with no pass over
  // the samples and no search; others (noise) are written out and deflated by zlib.
  const std::vector<std::uint8_t>* deflated = &m_run_deflater.out();
  if (few_runs) {
    std::uint32_t crc = 0;
    m_run_deflater.start();
    for (const auto& [value, count] : m_runs) {
      crc = crc32_run(crc, value, count);
      m_run_deflater.run(value, count);
    }
    m_run_deflater.finish();
    member.crc = crc;
  } else {
    write_out_runs();
    member.crc = checksum(0, m_block.get(), member.bytes);
    if (!m_deflater->deflate_all(m_block.get(), member.bytes)) {
      return broken("zlib cannot deflate");
    }
    deflated = &m_deflater->out;
  }
  m_runs.clear();
  m_block_written = false;
  member.stored_bytes = deflated->size();
  if (quiet) {
    m_quiet = *deflated;
    m_quiet_samples = member.bytes;
    m_quiet_level = level;
    m_quiet_crc = member.crc;
  }
  return write_member(member, deflated->data());
#else
  return true;
#endif
}

void SrWriter::write_out_runs() {
  if (m_block_written) return;
  if (!m_block) m_block = std::make_unique<std::uint8_t[]>(kBlockSamples);
  std::size_t at = 0;
  for (const auto& [value, count] : m_runs) {
    std::memset(m_block.get() + at, value, count);
    at += count;
  }
  m_runs.clear();
  m_block_written = true;
}

bool SrWriter::fill(std::uint64_t sample) {
  while (m_written < sample) {
    if (m_block_fill == kBlockSamples && !write_block()) return false;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(sample - m_written, kBlockSamples - m_block_fill));
    if (m_block_fill == 0) m_block_level = m_level;
    if (m_level != m_block_level) m_block_changed = true;
    if (m_block_written) {
      std::memset(m_block.get() + m_block_fill, m_level, count);
    } else if (!m_runs.empty() && m_runs.back().first == m_level) {
      m_runs.back().second += count;
    } else {
      m_runs.emplace_back(m_level, count);
      // Noise: its samples are written out from here on.
      if (m_runs.size() > kMostRuns) write_out_runs();
    }
    m_block_fill += count;
    m_written += count;
  }
  return true;
}

bool SrWriter::change(std::uint64_t sample, std::uint8_t level) {
  if (!m_ok) return m_fd >= 0 ? false : fail("not open");
  if (sample < m_written) {
    return fail("change at sample " + std::to_string(sample) + " after sample " +
                std::to_string(m_written));
  }
  if (!fill(sample)) return false;
  m_level = level != 0 ? 1 : 0;
  m_last_change = sample;
  return true;
}

bool SrWriter::flush(std::uint64_t sample) {
  if (!m_ok) return m_fd >= 0 ? false : fail("not open");
  return fill(sample) && write_block();
}

bool SrWriter::write_directory() {
  m_out.clear();
  append_zip_directory(m_out, m_members, m_offset);
  return write_all(m_out.data(), m_out.size());
}

bool SrWriter::close(std::uint64_t samples) {
  if (m_fd < 0) return fail("not open");
  bool ok =
      m_ok && fill(std::max(samples, m_last_change + 1)) && write_block() && write_directory();
  if (::close(m_fd) != 0 && ok) ok = write_fail();
  m_fd = -1;
  m_ok = false;
  return ok;
}

}  // namespace lines
