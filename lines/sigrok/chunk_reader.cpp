#include "lines/sigrok/chunk_reader.h"

#ifdef QX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>

namespace lines {
namespace {

constexpr std::size_t kInputBytes = 64 << 10;
// A chunk of up to this many bytes of samples, deflated into at most kWholeInputBytes (that
// is, not noise), is inflated whole: libdeflate does that several times faster than zlib
// streams it.
constexpr std::uint64_t kWholeChunkBytes = 16 << 20;
constexpr std::uint64_t kWholeInputBytes = 1 << 20;
constexpr std::size_t kSampleBytes = ChunkReader::kSampleBytes;

// What is wrong with chunk `number` (from 0) of `count`, for the error line.
std::string chunk_fault(std::size_t number, std::size_t count, const std::string& what) {
  return "damaged sample data: chunk " + std::to_string(number + 1) + " of " +
         std::to_string(count) + " " + what;
}

}  // namespace

ChunkReader::ChunkReader(unsigned unit_size)
    : m_unit_size(unit_size),
      m_input(std::make_unique<std::uint8_t[]>(kInputBytes)),
      m_samples(std::make_unique<std::uint8_t[]>(kSampleBytes)) {
  m_stream.zalloc = Z_NULL;
  m_stream.zfree = Z_NULL;
  m_stream.opaque = Z_NULL;
  m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;  // raw deflate, as zip holds it
}

ChunkReader::~ChunkReader() {
  if (m_ready) inflateEnd(&m_stream);
#ifdef QX_HAVE_LIBDEFLATE
  if (m_whole != nullptr) libdeflate_free_decompressor(m_whole);
#endif
}

std::string ChunkReader::read(const ZipFile& file, const ZipMember& chunk,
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
  if (!zip_data_offset(file, chunk, offset)) {
    return chunk_fault(number, count, "cannot be read (zip: no local header)");
  }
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
  if (deflated && !m_ready) return chunk_fault(number, count, "cannot be inflated (zlib)");
  bool closed = false;
  const bool read = deflated ? inflate_all(file, offset, chunk, feeder, closed)
                             : read_all(file, offset, chunk, feeder, closed);
  // The changes found go out in any case: those before a fault are the line's.
  if (closed || feeder.publish() != ChangeFeed::Put::ok) return {};
  return read_fault(chunk, read, number, count);
}

std::string ChunkReader::read_fault(const ZipMember& chunk, bool read, std::size_t number,
                                    std::size_t count) const {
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

ChunkReader::Step ChunkReader::take(std::size_t made, const ZipMember& chunk,
                                    SampleFeeder& feeder) {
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

bool ChunkReader::inflate_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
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

bool ChunkReader::read_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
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

ChunkReader::Whole ChunkReader::inflate_whole(const ZipFile& file, std::uint64_t offset,
                                              const ZipMember& chunk, SampleFeeder& feeder) {
#ifdef QX_HAVE_LIBDEFLATE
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
#else
  (void)file;
  (void)offset;
  (void)chunk;
  (void)feeder;
  return Whole::not_whole;
#endif
}

}  // namespace lines
