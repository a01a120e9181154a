// Inflates the chunks of a session's samples, one at a time, in buffers of its own, checked
// against the sizes and CRC the archive's directory gives, and hands their changes to a feeder.
// zlib streams a chunk: its samples come out in blocks of kSampleBytes and go to the feeder
// while they are in the cache, and what comes before a fault is the line's. Where the program
// has libdeflate, a chunk that is not too large is inflated whole first and checked before any
// of it goes to the feeder; one that fails is streamed, to find out how far it is good.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/change_feed.h"
#include "lines/sigrok/session_metadata.h"
#include "lines/sigrok/zip_archive.h"

struct libdeflate_decompressor;

namespace lines {

class ChunkReader {
 public:
  // The samples inflated at a time: whole ones of the largest size read, and some.
  static constexpr std::size_t kSampleBytes = 256 << 10;
  static_assert(kSampleBytes >= 4 * kMaxUnitBytes);

  explicit ChunkReader(unsigned unit_size);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Chunk `number` of `count` to `feeder`, which then has its changes: "" when it is whole,
  // else what is wrong with it (or "" when the feed closed, the reader having gone).
  // (`first_sample`: the index of its first sample in the session.)
  std::string read(const ZipFile& file, const ZipMember& chunk, std::uint64_t first_sample,
                   std::size_t number, std::size_t count, SampleFeeder& feeder);

 private:
  enum class Step { more, full, closed };
  // `made` bytes more at m_samples + m_carry: checked, counted and scanned whole samples.
  Step take(std::size_t made, const ZipMember& chunk, SampleFeeder& feeder);
  // The deflated data of the chunk, from `offset` in the file, through zlib; false when it is
  // damaged.
  bool inflate_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                   SampleFeeder& feeder, bool& closed);
  // The stored data of the chunk; false when the file ends before it does.
  bool read_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                SampleFeeder& feeder, bool& closed);
  enum class Whole { fed, closed, crc_failed, not_whole };
  // The chunk inflated whole (libdeflate), then its samples checked and scanned a cache's
  // worth at a time; not_whole (with nothing fed) when it does not inflate to its size.
  Whole inflate_whole(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                      SampleFeeder& feeder);
  // What is wrong with the chunk in hand once it has been read through, or "".
  std::string read_fault(const ZipMember& chunk, bool read, std::size_t number,
                         std::size_t count) const;

  const unsigned m_unit_size;
  std::unique_ptr<std::uint8_t[]> m_input;
  std::unique_ptr<std::uint8_t[]> m_samples;
  z_stream m_stream{};
  bool m_ready = false;
  libdeflate_decompressor* m_whole = nullptr;
  std::vector<std::uint8_t> m_whole_input;
  std::vector<std::uint8_t> m_whole_samples;
  // The chunk in hand.
  std::uint64_t m_bytes = 0;  // of samples so far
  std::size_t m_carry = 0;    // bytes of a sample not yet whole, at the start of m_samples
  uLong m_crc = 0;
  bool m_too_long = false;
};

}  // namespace lines
