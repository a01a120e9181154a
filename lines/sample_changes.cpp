/*
 * Finds where one bit changes in a stream of fixed-size samples, comparing many at once where it
 * can. begin_block sets the window and carries the sample count on from block to block; next()
 * then resumes at m_position and has find_change look for a sample that differs from m_level.
 * Since m_level outlives a block, a change that falls between two blocks is still found.
 */
#include "lines/sample_changes.h"

#include <cstring>

namespace lines {
namespace {

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
// Words compared at once in the long stretches where nothing changes.
constexpr std::size_t kStrideWords = 4;

std::uint64_t load_word(const std::uint8_t* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, kWordBytes);
  return word;
}

}  // namespace

SampleChanges::SampleChanges(unsigned channel, unsigned unit_size)
    : m_byte(channel / 8),
      m_bit(static_cast<std::uint8_t>(1u << (channel % 8))),
      m_unit_size(unit_size),
      m_word_mask(0) {
  // A word holds whole samples when the sample size divides it: then the channel's bit in
  // each of them is one mask, and a word is compared at once.
  if (unit_size != 0 && kWordBytes % unit_size == 0) {
    // Channel 9 with 2-byte samples has m_byte 1 and m_bit 0x02, so bytes 1, 3, 5 and 7 hold 0x02.
    // Copying the bytes as load_word does makes the mask fit on either byte order.
    std::uint8_t pattern[kWordBytes] = {};
    for (std::size_t at = m_byte; at < kWordBytes; at += unit_size) pattern[at] = m_bit;
    std::memcpy(&m_word_mask, pattern, kWordBytes);
  }
}

void SampleChanges::start_at(std::uint64_t index) {
  m_block = nullptr;
  m_block_samples = 0;
  m_position = 0;
  m_samples = index;
  m_first_is_change = true;
}

void SampleChanges::begin_block(const std::uint8_t* data, std::size_t samples) {
  if (m_first_is_change && samples > 0) {
    m_first_is_change = false;
    // The opposite of the first sample's level makes next() find a change there. An empty block
    // leaves the request standing for the one after.
    m_level = (data[m_byte] & m_bit) != 0 ? 0 : 1;
  }
  m_block = data;
  m_block_samples = samples;
  m_position = 0;
  m_block_start = m_samples;
  m_samples += samples;
}

std::size_t SampleChanges::skip_words(std::size_t from) const {
  const std::uint64_t expected = m_level ? m_word_mask : 0;
  const std::uint8_t* at = m_block + from * m_unit_size;
  const std::uint8_t* const end = m_block + m_block_samples * m_unit_size;
  while (static_cast<std::size_t>(end - at) >= kStrideWords * kWordBytes) {
    std::uint64_t differ = 0;
    for (std::size_t word = 0; word < kStrideWords; ++word) {
      differ |= (load_word(at + word * kWordBytes) & m_word_mask) ^ expected;
    }
    if (differ != 0) break;
    at += kStrideWords * kWordBytes;
  }
  while (static_cast<std::size_t>(end - at) >= kWordBytes &&
         ((load_word(at) & m_word_mask) ^ expected) == 0) {
    at += kWordBytes;
  }
  // Steps are whole words and a word holds whole samples, so `at` is at a sample's start and the
  // division is exact.
  return static_cast<std::size_t>(at - m_block) / m_unit_size;
}

std::size_t SampleChanges::find_change(std::size_t from) const {
  std::size_t sample = m_word_mask != 0 ? skip_words(from) : from;
  const std::uint8_t same = m_level ? m_bit : 0;
  while (sample < m_block_samples && (m_block[sample * m_unit_size + m_byte] & m_bit) == same) {
    ++sample;
  }
  return sample;
}

bool SampleChanges::next(LineEvent& change) {
  if (m_position >= m_block_samples) return false;
  const std::size_t at = find_change(m_position);
  if (at >= m_block_samples) {
    m_position = m_block_samples;
    return false;
  }
  m_level ^= 1;
  m_position = at + 1;
  // A change at sample 3 of a block begun after 100 samples gets time 103.
  change.time = m_block_start + at;
  change.level = m_level;
  return true;
}

}  // namespace lines
