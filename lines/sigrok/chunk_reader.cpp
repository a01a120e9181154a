/*
 * Turns one chunk of a session archive into level changes in a SampleFeeder, and into a fault text
 * when the data does not hold. read() resets the state of the chunk in hand and then tries up to
 * three routes, cheapest first: runs, the chunk inflated at once, and blocks streamed through
 * take(). The first two give up before they feed anything, so the next route starts with the
 * feeder as read() left it. The streaming route gathers its byte count, CRC and flags in members,
 * and read_fault() judges them once the last changes are published.
 */
#include "lines/sigrok/chunk_reader.h"

#include <zlib.h>

#include "lines/sigrok/run_crc.h"

#ifdef QX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

#include "lines/sigrok/run_crc.h"
#include "lines/stop_request.h"

namespace lines {
namespace {

constexpr std::size_t kInputBytes = 64 << 10;
// A chunk of up to this many bytes of samples, deflated into at most kWholeInputBytes (that
// is, not noise), is inflated whole: libdeflate does that several times faster than zlib
// streams it.
constexpr std::uint64_t kWholeChunkBytes = 16 << 20;
// inflate_runs() keeps to this limit too, but has none on the inflated size, since it never writes
// the samples out.
constexpr std::uint64_t kWholeInputBytes = 1 << 20;

// What is wrong with chunk `number` (from 0) of `count`, for the error line.
std::string chunk_fault(std::size_t number, std::size_t count, const std::string& what) {
  // Chunks count from 0 in the code and from 1 in the message: number 0 of 3 reads "chunk 1 of 3".
  return "damaged sample data: chunk " + std::to_string(number + 1) + " of " +
         std::to_string(count) + " " + what;
}

}  // namespace

std::string chunk_memory_fault(std::size_t number, std::size_t count) {
  return "not enough memory to inflate chunk " + std::to_string(number + 1) + " of " +
         std::to_string(count) + " of its sample data";
}

// Both flags are held by reference, so their owner must outlive the reader. The two block buffers
// are allocated here once and serve every chunk.
ChunkReader::ChunkReader(unsigned unit_size, const std::atomic<bool>& stop,
                         const std::atomic<bool>& watching, bool whole)
    : m_unit_size(unit_size),
      m_may_inflate_whole(whole),
      m_stop(stop),
      m_watching(watching),
      m_activity(unit_size),
      m_input(std::make_unique<std::uint8_t[]>(kInputBytes)),
      m_samples(std::make_unique<std::uint8_t[]>(kSampleBytes)) {}

ChunkReader::~ChunkReader() {
#ifdef QX_HAVE_LIBDEFLATE
  // Null when no chunk ever came to inflate_whole(), which allocates it on first use.
  if (m_whole != nullptr) libdeflate_free_decompressor(m_whole);
#endif
}

// Relaxed order is enough, as the flag hands over no other data: seeing it late costs only some
// more decoding.
bool ChunkReader::stopping() const {
  return m_stop.load(std::memory_order_relaxed) || stop_requested();
}

ChangeFeed::Put ChunkReader::feed(const std::uint8_t* samples, std::size_t count,
                                  SampleFeeder& feeder) {
  // Noted before the feeder is asked, so the activity also covers a block that a closed feed then
  // refuses.
  if (m_watching.load(std::memory_order_relaxed)) m_activity.add(samples, count);
  return feeder.add(samples, count);
}

std::string ChunkReader::whole_read(Whole whole, std::size_t number, std::size_t count,
                                    SampleFeeder& feeder) {
  // A closed feed has no one left to read it, so nothing is published and no fault is given.
  if (whole == Whole::closed) return {};
  feeder.publish();
  if (whole == Whole::crc_failed) return chunk_fault(number, count, "fails its CRC check");
  return {};
}

std::string ChunkReader::read(const ZipFile& file, const ZipMember& chunk,
                              std::uint64_t first_sample, std::size_t number, std::size_t count,
                              SampleFeeder& feeder) {
  // What the chunk before left must go: an old carry would shift the samples and an old count
  // would spoil the size check. The buffers, the decoder objects and m_quiet stay.
  m_bytes = 0;
  m_carry = 0;
  m_crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  m_too_long = false;
  m_no_memory = false;
  // The chunk's changes are found against its own first sample; the reader drops the one at
  // its start when the line already had that level.
  feeder.start_at(first_sample);
  const bool stored = chunk.method == kZipStored;
  if (!stored && !unreadable_method(chunk.method, "").empty()) {
    return chunk_fault(number, count, "cannot be read (zip: Compression method not supported)");
  }
  std::uint64_t offset = 0;
  if (!zip_data_offset(file, chunk, offset)) {
    return chunk_fault(number, count, "cannot be read (zip: no local header)");
  }
  // A run is a repeated byte, which is a repeated sample only when a sample is one byte.
  if (m_may_inflate_whole && m_unit_size == 1 && chunk.method == kZipDeflated && chunk.bytes > 0 &&
      chunk.stored_bytes <= kWholeInputBytes) {
    const Whole whole = inflate_runs(file, offset, chunk, feeder);
    if (whole != Whole::not_whole) return whole_read(whole, number, count, feeder);
    // (Not whole: inflated as any other.)
  }
  if (m_may_inflate_whole && chunk.method == kZipDeflated && chunk.bytes > 0 &&
      chunk.bytes <= kWholeChunkBytes && chunk.stored_bytes <= kWholeInputBytes) {
    const Whole whole = inflate_whole(file, offset, chunk, feeder);
    if (whole != Whole::not_whole) return whole_read(whole, number, count, feeder);
    // (Not whole: streamed, to see how far it is good.)
  }
  if (!stored && !m_decoder.start(chunk.method, chunk.bytes)) {
    if (m_decoder.fault() == kNotEnoughMemory) return chunk_memory_fault(number, count);
    return chunk_fault(number, count, "cannot be inflated (" + m_decoder.fault() + ")");
  }
  Step ended_by = Step::more;
  const bool read = stored ? read_all(file, offset, chunk, feeder, ended_by)
                           : decode_all(file, offset, chunk, feeder, ended_by);
  // The changes found go out in any case: those before a fault are the line's.
  if (ended_by == Step::closed || feeder.publish() != ChangeFeed::Put::ok ||
      ended_by == Step::stopped) {
    // Closed is tested first, so that a refused feed is not published to again, and stopped last,
    // so that the changes found by then are out. Neither is a fault of the chunk.
    return {};
  }
  // Asked before read_fault(), which would call the failed read a chunk that ends early.
  if (m_no_memory) return chunk_memory_fault(number, count);
  return read_fault(chunk, read, number, count);
}

std::string ChunkReader::read_fault(const ZipMember& chunk, bool read, std::size_t number,
                                    std::size_t count) const {
  // Must come first: take() cuts the count off at chunk.bytes, so a chunk that is too long passes
  // the size test below.
  if (m_too_long) {
    return chunk_fault(
        number, count,
        "holds more than its " + std::to_string(chunk.bytes / m_unit_size) + " samples");
  }
  // With 2-byte samples, 600 bytes read of 1000 give "ends after 300 of its 500 samples".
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
  // The difference cannot wrap, as m_bytes never passes chunk.bytes: what is over is cut off here
  // and only flagged.
  if (made > chunk.bytes - m_bytes) {
    m_too_long = true;
    made = static_cast<std::size_t>(chunk.bytes - m_bytes);
  }
  std::uint8_t* const fresh = m_samples.get() + m_carry;
  // Only the fresh bytes: the carried ones were counted in the call that brought them.
  m_crc = static_cast<std::uint32_t>(crc32(m_crc, fresh, static_cast<uInt>(made)));
  m_bytes += made;
  const std::size_t held = m_carry + made;
  const std::size_t samples = held / m_unit_size;
  if (samples > 0 && feed(m_samples.get(), samples, feeder) != ChangeFeed::Put::ok) {
    return Step::closed;
  }
  // With 2-byte samples, 1 byte carried and 4 made, 5 are held: 2 samples go out and the fifth
  // byte moves to the front, where the next block is joined to it.
  m_carry = held - samples * m_unit_size;
  if (m_carry > 0) std::memmove(m_samples.get(), m_samples.get() + samples * m_unit_size, m_carry);
  // Tested before the stop, so that a chunk that is too long is reported even when a stop is asked
  // for.
  if (m_too_long) return Step::full;
  return stopping() ? Step::stopped : Step::more;
}

bool ChunkReader::decode_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                             SampleFeeder& feeder, Step& ended_by) {
  using Result = MemberDecoder::Result;
  // A directory entry may claim more than the file has; an offset past the end leaves 0 rather
  // than wrapping.
  std::uint64_t left =
      std::min(chunk.stored_bytes, file.size() > offset ? file.size() - offset : 0);
  std::size_t in_at = 0;
  std::size_t in_end = 0;
  for (;;) {
    if (in_at == in_end) {
      // The data ends: whole only where the stream does.
      if (left == 0) return m_decoder.whole();
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputBytes));
      if (!file.read_at(m_input.get(), part, offset)) return false;
      offset += part;
      left -= part;
      in_at = 0;
      in_end = part;
    }
    std::size_t used = 0;
    std::size_t made = 0;
    const Result result = m_decoder.decode(m_input.get() + in_at, in_end - in_at, used,
                                           m_samples.get() + m_carry, kSampleBytes - m_carry, made);
    in_at += used;
    if (result == Result::damaged || result == Result::no_memory) {
      // Kept apart from damage so that read() can name the lack of memory.
      m_no_memory = result == Result::no_memory;
      return false;
    }
    // Taken before the end is looked at, since one call can bring the last samples and the end
    // together.
    if (made > 0) {
      ended_by = take(made, chunk, feeder);
      // True for full and stopped: the flag or the stop decides what read() says, not this result.
      if (ended_by != Step::more) return ended_by != Step::closed;
    } else if (used == 0 && result == Result::more) {
      return false;  // no way on: neither input taken nor samples made
    }
    if (result == Result::ended) return true;
  }
}

bool ChunkReader::read_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                           SampleFeeder& feeder, Step& ended_by) {
  std::uint64_t left =
      std::min(chunk.stored_bytes, file.size() > offset ? file.size() - offset : 0);
  while (left > 0) {
    // The data is read straight in behind the carry, so the carry takes its share of the block.
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, kSampleBytes - m_carry));
    if (!file.read_at(m_samples.get() + m_carry, part, offset)) return false;
    offset += part;
    left -= part;
    ended_by = take(part, chunk, feeder);
    if (ended_by != Step::more) return ended_by != Step::closed;
  }
  return m_bytes == chunk.stored_bytes;
}

ChunkReader::Whole ChunkReader::inflate_runs(const ZipFile& file, std::uint64_t offset,
                                             const ZipMember& chunk, SampleFeeder& feeder) {
  // Runs of fewer samples than this on average are as quickly inflated as any other.
  constexpr std::uint64_t kSamplesPerRun = 64;
  try {
    m_whole_input.resize(static_cast<std::size_t>(chunk.stored_bytes));
  } catch (const std::bad_alloc&) {
    // The swap gives the memory back, which clear() would not, before the next route asks for its
    // own.
    std::vector<std::uint8_t>().swap(m_whole_input);
    return Whole::not_whole;
  }
  if (!file.read_at(m_whole_input.data(), m_whole_input.size(), offset)) return Whole::not_whole;
  // An empty m_quiet has 0 bytes and cannot match, as read() comes here only with chunk.bytes
  // above 0.
  const bool same_as_quiet =
      m_quiet.bytes == chunk.bytes && m_quiet.crc == chunk.crc && m_quiet.stored == m_whole_input;
  // Right as it stands for a repeated quiet chunk, because m_quiet is filled only from one whose
  // CRC matched.
  std::uint32_t crc = chunk.crc;
  if (!same_as_quiet) {
    // A chunk of 1000000 samples may have 15625 + 64 = 15689 runs; beyond that it is left to the
    // other routes.
    const std::size_t most_runs = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk.bytes / kSamplesPerRun + 64, 1u << 20));
    if (m_run_inflater.inflate(m_whole_input.data(), m_whole_input.size(), chunk.bytes,
                               most_runs) != RunInflater::Result::runs) {
      return Whole::not_whole;
    }
    crc = 0;
    for (const auto& [value, samples] : m_run_inflater.runs()) crc = crc32_run(crc, value, samples);
  }
  // Stands in for the inflater's list as a single run over the whole chunk, so one loop serves
  // both cases.
  const std::pair<std::uint8_t, std::uint64_t> quiet{m_quiet.value, chunk.bytes};
  const auto* runs = same_as_quiet ? &quiet : m_run_inflater.runs().data();
  const std::size_t count = same_as_quiet ? 1 : m_run_inflater.runs().size();
  for (std::size_t i = 0; i < count; ++i) {
    // A run of 1000 samples is fed as 1 sample and 999 repeats: a change can only lie at its
    // start, and the activity needs each value just once.
    if (feed(&runs[i].first, 1, feeder) != ChangeFeed::Put::ok) return Whole::closed;
    feeder.repeat_last(runs[i].second - 1);
  }
  if (!same_as_quiet && count == 1 && crc == chunk.crc) {
    try {
      // The copy may throw halfway, so the catch empties the whole record: old sizes beside new
      // data could match wrongly.
      m_quiet.stored = m_whole_input;
      m_quiet.bytes = chunk.bytes;
      m_quiet.crc = chunk.crc;
      m_quiet.value = runs[0].first;
    } catch (const std::bad_alloc&) {
      m_quiet = Quiet{};
    }
  }
  return crc == chunk.crc ? Whole::fed : Whole::crc_failed;
}

ChunkReader::Whole ChunkReader::inflate_whole(const ZipFile& file, std::uint64_t offset,
                                              const ZipMember& chunk, SampleFeeder& feeder) {
#ifdef QX_HAVE_LIBDEFLATE
  if (m_whole == nullptr) m_whole = libdeflate_alloc_decompressor();
  if (m_whole == nullptr) return Whole::not_whole;
  try {
    m_whole_input.resize(static_cast<std::size_t>(chunk.stored_bytes));
    // Only ever grows, so it may be longer than this chunk: the loop below goes by `made`, not by
    // size().
    if (m_whole_samples.size() < chunk.bytes) m_whole_samples.resize(chunk.bytes);
  } catch (const std::bad_alloc&) {
    // Streamed, in the blocks it already has.
    std::vector<std::uint8_t>().swap(m_whole_input);
    std::vector<std::uint8_t>().swap(m_whole_samples);
    return Whole::not_whole;
  }
  if (!file.read_at(m_whole_input.data(), m_whole_input.size(), offset)) return Whole::not_whole;
  std::size_t made = 0;
  // Success with fewer bytes than asked for is possible when `made` is passed, hence the second
  // test.
  if (libdeflate_deflate_decompress(m_whole, m_whole_input.data(), m_whole_input.size(),
                                    m_whole_samples.data(), chunk.bytes,
                                    &made) != LIBDEFLATE_SUCCESS ||
      made != chunk.bytes) {
    return Whole::not_whole;
  }
  const std::uint8_t* const samples = m_whole_samples.data();
  // A whole number of samples, so no carry is needed: 3-byte samples give 87381 * 3 = 262143 bytes
  // a step.
  const std::size_t step = kSampleBytes / m_unit_size * m_unit_size;
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < made; at += step) {
    const std::size_t bytes = std::min(step, made - at);
    // Summed block by block beside the scan, while the block is in the cache; a mismatch is
    // therefore known only after all changes are fed.
    crc = libdeflate_crc32(crc, samples + at, bytes);
    if (feed(samples + at, bytes / m_unit_size, feeder) != ChangeFeed::Put::ok) {
      return Whole::closed;
    }
  }
  return crc == chunk.crc ? Whole::fed : Whole::crc_failed;
#else
  (void)file;
  (void)offset;
  (void)chunk;
  (void)feeder;
  // Without libdeflate read() goes on to stream the chunk.
  return Whole::not_whole;
#endif
}

}  // namespace lines
