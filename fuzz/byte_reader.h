// Reads a fuzzer's bytes as the values that describe one case: small numbers in a range,
// choices, strings. Past the end every read gives its lowest value, so any input describes
// some case and a shorter one a simpler case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx_fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  bool empty() const { return m_pos == m_size; }
  std::size_t remaining() const { return m_size - m_pos; }

  std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  bool flag() { return (byte() & 1) != 0; }

  // In [low, high]: as many bytes as the range needs, little-endian.
  std::uint64_t in_range(std::uint64_t low, std::uint64_t high) {
    const std::uint64_t span = high - low;
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && (span >> shift) != 0; shift += 8) {
      value |= static_cast<std::uint64_t>(byte()) << shift;
    }
    return span == UINT64_MAX ? value : low + value % (span + 1);
  }

  // One of `count` choices.
  std::size_t choice(std::size_t count) { return static_cast<std::size_t>(in_range(0, count - 1)); }

  // Up to `most` bytes, ending before the first '\n' (which is taken).
  std::string line(std::size_t most) {
    std::string text;
    while (m_pos < m_size && text.size() < most) {
      const char c = static_cast<char>(m_data[m_pos++]);
      if (c == '\n') break;
      text += c;
    }
    return text;
  }

  // Everything not read yet.
  std::string rest() {
    std::string text(reinterpret_cast<const char*>(m_data + m_pos), m_size - m_pos);
    m_pos = m_size;
    return text;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

}  // namespace qx_fuzz
