// The level changes of one channel of a logic analyzer's samples.
//
// A logic analyzer delivers its samples in blocks, each sample `unit_size` bytes with
// channel N in bit N % 8 of byte N / 8. A change is stamped with the index of the first
// sample that shows the new level, counted from the first sample of the first block, so a
// line sampled at R Hz changes at exactly index / R seconds (TimeBase{1, R}). Before the first
// sample the line is high (idle), as a recording's line is before its first value: a first
// sample that is low is a change at index 0.
//
// The scanner holds no samples of its own: a block is read where it lies, as long as next()
// is asked before the block's memory goes. So a session file or a live capture passes through
// it in blocks of whatever size they come in, and samples() is how far the line is known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lines/line_source.h"

namespace lines {

class SampleChanges {
 public:
  // `channel`: the channel's index among the logic channels (its bit in a sample);
  // `unit_size`: the bytes of one sample, more than channel / 8.
  SampleChanges(unsigned channel, unsigned unit_size);

  // The samples from here on are a stretch of a line read on its own: the next block's first
  // sample has index `index` and is a change, whatever its level (the one who knows the level
  // before the stretch drops it when the line had that level already).
  void start_at(std::uint64_t index);
  // The next block: `samples` samples at `data` (samples * unit_size bytes), following those
  // of the blocks before. The memory must stay until next() has returned false.
  void begin_block(const std::uint8_t* data, std::size_t samples);
  // The next change in the block begun last: true with `change` set; false once the block has
  // no more (then begin the next one).
  bool next(LineEvent& change);
  // After a block's changes: `samples` more samples the same as its last one (a run of them).
  void repeat_last(std::uint64_t samples) { m_samples += samples; }

  // The samples of all blocks begun so far: the line is known up to this index.
  std::uint64_t samples() const { return m_samples; }
  // The level of the last sample read (1 before any).
  std::uint8_t level() const { return m_level; }

 private:
  // The index in the block of the first sample at or after `from` whose level is not m_level;
  // m_block_samples when there is none.
  std::size_t find_change(std::size_t from) const;
  // From `from`, past the whole words of samples that all show m_level: the first sample of
  // the word that holds a change, or of the few samples after the last whole word.
  std::size_t skip_words(std::size_t from) const;

  unsigned m_byte;     // the channel's byte in a sample
  std::uint8_t m_bit;  // its bit in that byte
  unsigned m_unit_size;
  std::uint64_t m_word_mask;  // the channel's bits in 8 bytes of samples, when whole samples fit

  const std::uint8_t* m_block = nullptr;
  std::size_t m_block_samples = 0;
  std::size_t m_position = 0;       // the next sample of the block to read
  std::uint64_t m_block_start = 0;  // the index of the block's first sample
  std::uint64_t m_samples = 0;
  std::uint8_t m_level = 1;
  bool m_first_is_change = false;  // the next block's first sample is a change (start_at)
};

}  // namespace lines
