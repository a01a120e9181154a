// Decodes the chunks of a session's samples, one at a time, in buffers of its own, checked
// against the sizes and CRC the archive's directory gives, and hands their changes to a feeder.
// A chunk is streamed through its method's decoder (lines/sigrok/zip_methods.h): its samples
// come out in blocks of kSampleBytes and go to the feeder while they are in the cache, and
// what comes before a fault is the line's. Where the program has libdeflate, a deflated chunk
// that is not too large is inflated whole first and checked before any of it goes to the
// feeder; one that fails is streamed, to find out how far it is good. Between two blocks the
// reader looks at the stop asked for (its owner's, or the run's: a signal), so that even a
// chunk of gigabytes is left within a block's time. A chunk of one-byte samples whose stream
// holds only runs (as a line's are deflated) is read as its runs, at the cost of its stream and
// its changes rather than its samples.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/change_feed.h"
#include "lines/sigrok/run_inflate.h"
#include "lines/sigrok/session_channel.h"
#include "lines/sigrok/session_metadata.h"
#include "lines/sigrok/zip_archive.h"
#include "lines/sigrok/zip_methods.h"

struct libdeflate_decompressor;

namespace lines {

// The fault of chunk `number` (from 0) of `count` that could not have the memory to be
// decoded, for the error line.
std::string chunk_memory_fault(std::size_t number, std::size_t count);

class ChunkReader {
 public:
  // The samples decoded at a time: whole ones of the largest size read, and some.
  static constexpr std::size_t kSampleBytes = 256 << 10;
  static_assert(kSampleBytes >= 4 * kMaxUnitBytes);

  // `stop`: its owner's stop, looked at between blocks, beside the run's; while `watching`,
  // which bits of the samples change is noted in activity(). `whole`: deflated chunks may be
  // inflated whole (in the memory of a chunk's samples) where the program has libdeflate.
  ChunkReader(unsigned unit_size, const std::atomic<bool>& stop, const std::atomic<bool>& watching,
              bool whole);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Chunk `number` of `count` to `feeder`, which then has its changes: "" when it is whole,
  // else what is wrong with it ("" too when the feed closed, the reader having gone, or a stop
  // ended it, its changes up to there published). (`first_sample`: the index of its first
  // sample in the session.)
  std::string read(const ZipFile& file, const ZipMember& chunk, std::uint64_t first_sample,
                   std::size_t number, std::size_t count, SampleFeeder& feeder);
  // The samples' bits seen at both levels, over those read while watching.
  const ChannelActivity& activity() const { return m_activity; }

 private:
  enum class Step { more, full, closed, stopped };
  // `made` bytes more at m_samples + m_carry: checked, counted and scanned whole samples.
  Step take(std::size_t made, const ZipMember& chunk, SampleFeeder& feeder);
  // The compressed data of the chunk, from `offset` in the file, through its method's
  // decoder; false when it is damaged.
  bool decode_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                  SampleFeeder& feeder, Step& ended_by);
  // The stored data of the chunk; false when the file ends before it does.
  bool read_all(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                SampleFeeder& feeder, Step& ended_by);
  enum class Whole { fed, closed, crc_failed, not_whole };
  // The chunk inflated whole (libdeflate), then its samples checked and scanned a cache's
  // worth at a time; not_whole (with nothing fed) when it does not inflate to its size, or
  // there is no memory for it whole.
  Whole inflate_whole(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                      SampleFeeder& feeder);
  // A sample a byte: the chunk inflated as runs (lines/sigrok/run_inflate.h), each run's
  // change found and its CRC worked out from its length, no sample written out; not_whole
  // (with nothing fed) when its stream is not one of runs. A chunk the same as the last one
  // that held one level (a quiet line's, which writers deflate alike) is not inflated again.
  Whole inflate_runs(const ZipFile& file, std::uint64_t offset, const ZipMember& chunk,
                     SampleFeeder& feeder);
  // A chunk read whole (fed, closed or failing its CRC): its changes published, its fault.
  std::string whole_read(Whole whole, std::size_t number, std::size_t count, SampleFeeder& feeder);
  // What is wrong with the chunk in hand once it has been read through, or "".
  std::string read_fault(const ZipMember& chunk, bool read, std::size_t number,
                         std::size_t count) const;
  bool stopping() const;
  // `count` whole samples at `samples` to `feeder`, and to the activity while it is watched.
  ChangeFeed::Put feed(const std::uint8_t* samples, std::size_t count, SampleFeeder& feeder);

  const unsigned m_unit_size;
  const bool m_may_inflate_whole;
  const std::atomic<bool>& m_stop;
  const std::atomic<bool>& m_watching;
  ChannelActivity m_activity;
  std::unique_ptr<std::uint8_t[]> m_input;
  std::unique_ptr<std::uint8_t[]> m_samples;
  MemberDecoder m_decoder;
  [[maybe_unused]] libdeflate_decompressor* m_whole = nullptr;  // (unused without libdeflate)
  std::vector<std::uint8_t> m_whole_input;
  std::vector<std::uint8_t> m_whole_samples;
  RunInflater m_run_inflater;
  // The last chunk read as runs that held one level: its data, as stored, and its level.
  struct Quiet {
    std::vector<std::uint8_t> stored;
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
    std::uint8_t value = 0;
  };
  Quiet m_quiet;
  // The chunk in hand.
  std::uint64_t m_bytes = 0;  // of samples so far
  std::size_t m_carry = 0;    // bytes of a sample not yet whole, at the start of m_samples
  std::uint32_t m_crc = 0;
  bool m_too_long = false;
  bool m_no_memory = false;
};

}  // namespace lines
