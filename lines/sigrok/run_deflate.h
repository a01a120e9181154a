// Deflate (RFC 1951) for samples that come in runs of one byte value, as a line's samples at
// one bit a sample do: one block whose codes hold the two literals, the lengths and the one
// distance (1) that runs need, so that a run costs a literal and two bits for each 258 bytes
// of it, the least deflate can do, and takes no search at all. zlib and libdeflate inflate it
// as any other deflate stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lines {

class RunDeflater {
 public:
  // A new stream.
  void start();
  // `count` bytes (at least 1) of `value` (0, 1 or 2: the literals with codes) after those
  // before.
  void run(std::uint8_t value, std::uint64_t count);
  // Ends the stream; its bytes are out().
  void finish();
  const std::vector<std::uint8_t>& out() const { return m_out; }

 private:
  // `count` bits of `bits`, the first bit the lowest.
  void bits(std::uint32_t bits, int count);
  // `count` zero bits.
  void zero_bits(std::uint64_t count);
  // A Huffman code of `length` bits, its first bit the highest.
  void code(std::uint32_t code, int length);
  void literal(std::uint8_t value);
  // A match of `length` (3 to 258) at distance 1.
  void repeat(std::uint32_t length);

  std::vector<std::uint8_t> m_out;
  std::uint64_t m_pending = 0;
  int m_pending_bits = 0;
  bool m_any = false;  // a byte has been sent, and m_last is it
  std::uint8_t m_last = 0;
};

}  // namespace lines
