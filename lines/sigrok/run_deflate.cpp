#include "lines/sigrok/run_deflate.h"

#include <algorithm>
#include <array>

namespace lines {
namespace {

// The literal/length codes: 285 (a length of 258) in one bit; the literals 0, 1 and 2, the
// end of the block (256) and the lengths 257 to 284 in six bits, codes 32 to 63 in that
// order; no others. The one distance code, 0 (distance 1), in one bit.
constexpr int kLongLength = 1;
constexpr int kShortLength = 6;
constexpr std::uint32_t kFirstShortCode = 32;
constexpr int kEndOfBlock = 256;

// The six-bit code of literal/length symbol `symbol` (0, 1, 2, 256 to 284).
constexpr std::uint32_t short_code(int symbol) {
  return kFirstShortCode + static_cast<std::uint32_t>(symbol < 256 ? symbol : symbol - 256 + 3);
}

// The lengths 3 to 257: the first length of each code from 257 on, and its extra bits.
constexpr std::uint16_t kLengthBase[] = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227};
constexpr std::uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                         2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// A Huffman code as the stream's bits, its first bit the lowest.
constexpr std::uint32_t reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i) out |= ((code >> i) & 1) << (length - 1 - i);
  return out;
}

// What a piece of the stream is, ready to go: its bits, the first the lowest, and how many.
struct Coded {
  std::uint32_t bits = 0;
  int count = 0;
};

// Each match of 3 to 258 at distance 1 (its length's code, extra bits and the distance's
// code), worked out once.
constexpr std::array<Coded, 259> kMatches = [] {
  std::array<Coded, 259> matches{};
  for (std::uint32_t length = 3; length <= 258; ++length) {
    Coded& match = matches[length];
    if (length == 258) {
      match = {reversed(0, kLongLength), kLongLength};
    } else {
      int index = 0;
      while (index + 1 < static_cast<int>(sizeof kLengthBase / sizeof kLengthBase[0]) &&
             kLengthBase[index + 1] <= length) {
        ++index;
      }
      match.bits = reversed(short_code(257 + index), kShortLength) | (length - kLengthBase[index])
                                                                         << kShortLength;
      match.count = kShortLength + kLengthExtra[index];
    }
    match.count += 1;  // distance 1: code 0, a zero bit
  }
  return matches;
}();

// The literals 0, 1 and 2.
constexpr std::array<std::uint32_t, 3> kLiterals = {reversed(short_code(0), kShortLength),
                                                    reversed(short_code(1), kShortLength),
                                                    reversed(short_code(2), kShortLength)};

}  // namespace

void RunDeflater::bits(std::uint32_t value, int count) {
  m_pending |= static_cast<std::uint64_t>(value) << m_pending_bits;
  m_pending_bits += count;
  while (m_pending_bits >= 8) {
    m_out.push_back(static_cast<std::uint8_t>(m_pending));
    m_pending >>= 8;
    m_pending_bits -= 8;
  }
}

void RunDeflater::zero_bits(std::uint64_t count) {
  if (m_pending_bits > 0) {
    const int first = static_cast<int>(std::min<std::uint64_t>(count, 8 - m_pending_bits));
    bits(0, first);
    count -= static_cast<std::uint64_t>(first);
  }
  // Whole bytes now, unless count ran out first.
  m_out.insert(m_out.end(), static_cast<std::size_t>(count / 8), 0);
  bits(0, static_cast<int>(count % 8));
}

void RunDeflater::code(std::uint32_t value, int length) {
  bits(reversed(value, length), length);
}

void RunDeflater::start() {
  m_out.clear();
  m_pending = 0;
  m_pending_bits = 0;
  m_any = false;
  bits(1, 1);   // the last block
  bits(2, 2);   // with codes of its own
  bits(29, 5);  // 286 literal/length code lengths
  bits(0, 5);   // 1 distance code length
  bits(14, 4);  // 18 code length code lengths
  // The code length codes, in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 6 in
  // one bit (code 0), 1 and 18 (zeros, 11 to 138 of them) in two (codes 2 and 3).
  const int lengths[] = {0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  for (const int length : lengths) bits(static_cast<std::uint32_t>(length), 3);
  const auto six = [this] { code(0, 1); };
  const auto one = [this] { code(2, 2); };
  const auto zeros = [this](std::uint32_t count) {
    code(3, 2);
    bits(count - 11, 7);
  };
  // The literal/length code lengths: 0 1 2, 253 unused literals, 256 to 284, 285; then the
  // distance code's.
  for (int i = 0; i < 3; ++i) six();
  zeros(138);
  zeros(115);
  for (int i = 256; i <= 284; ++i) six();
  one();
  one();
}

void RunDeflater::literal(std::uint8_t value) {
  bits(kLiterals[value], kShortLength);
  m_last = value;
  m_any = true;
}

void RunDeflater::repeat(std::uint32_t length) {
  const Coded& match = kMatches[length];
  bits(match.bits, match.count);
}

void RunDeflater::run(std::uint8_t value, std::uint64_t count) {
  // A run repeats the byte before it, once it has one.
  if (!m_any || m_last != value) {
    literal(value);
    --count;
  }
  // A match of 258 is two zero bits, its length's code and its distance's: a long run is
  // written as its zero bytes at once.
  static_assert(kLongLength == 1);
  zero_bits(count / 258 * 2);
  count %= 258;
  if (count >= 3) {
    repeat(static_cast<std::uint32_t>(count));
  } else {
    for (; count > 0; --count) literal(value);
  }
}

void RunDeflater::finish() {
  code(short_code(kEndOfBlock), kShortLength);
  if (m_pending_bits > 0) bits(0, 8 - m_pending_bits);
}

}  // namespace lines
