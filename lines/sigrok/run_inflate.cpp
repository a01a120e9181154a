#include "lines/sigrok/run_inflate.h"

#include <array>
#include <cstring>

namespace lines {
namespace {

// Written here rather than taken from zlib or libdeflate: both write out every byte of the
// stream (a day of a line at 1 MHz is 86 GB of samples), where only its runs are wanted.

constexpr int kMaxBits = 15;   // the longest Huffman code
constexpr int kFastBits = 10;  // codes up to this long are found by one look-up
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 32;
constexpr int kEndOfBlock = 256;
constexpr int kLongestMatch = 258;

constexpr std::uint16_t kLengthBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which a dynamic block gives the code lengths' code lengths.
constexpr std::uint8_t kLengthOrder[] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

// The stream's bits, the first the lowest of each byte, read at any place; past the end they
// read as zeros, and reading there is caught by past_end().
class Bits {
 public:
  Bits(const std::uint8_t* data, std::size_t bytes) : m_data(data), m_bytes(bytes) {}

  // At least 57 bits from the place.
  std::uint64_t peek() const { return peek_at(m_at); }
  std::uint64_t peek_at(std::uint64_t at) const {
    const std::size_t byte = static_cast<std::size_t>(at >> 3);
    std::uint64_t word = 0;
    if (byte + 8 <= m_bytes) {
      std::memcpy(&word, m_data + byte, 8);
    } else if (byte < m_bytes) {
      std::memcpy(&word, m_data + byte, m_bytes - byte);
    }
    return word >> (at & 7);
  }
  std::uint32_t take(int count) {
    const auto value = static_cast<std::uint32_t>(peek() & ((std::uint64_t{1} << count) - 1));
    m_at += static_cast<std::uint64_t>(count);
    return value;
  }
  void skip(std::uint64_t count) { m_at += count; }
  void to_byte() { m_at = (m_at + 7) & ~std::uint64_t{7}; }
  std::uint64_t at() const { return m_at; }
  std::uint64_t total() const { return static_cast<std::uint64_t>(m_bytes) * 8; }
  bool past_end() const { return m_at > total(); }
  const std::uint8_t* byte_here() const { return m_data + (m_at >> 3); }

  // The zero bits from the place on, up to `most`.
  std::uint64_t zeros(std::uint64_t most) const {
    const std::uint64_t left = total() > m_at ? total() - m_at : 0;
    if (most > left) most = left;
    std::uint64_t count = 0;
    while (count < most) {
      const std::uint64_t word = peek_at(m_at + count);
      if (word != 0)
        return std::min(most, count + static_cast<std::uint64_t>(__builtin_ctzll(word)));
      count += 56;
    }
    return most;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_bytes;
  std::uint64_t m_at = 0;
};

// A canonical Huffman code, as deflate gives it by its code lengths.
class Code {
 public:
  // False when the lengths are no code (more codes of a length than there is room for).
  bool build(const std::uint8_t* lengths, int symbols) {
    m_count.fill(0);
    for (int symbol = 0; symbol < symbols; ++symbol) ++m_count[lengths[symbol]];
    m_count[0] = 0;
    int left = 1;
    for (int length = 1; length <= kMaxBits; ++length) {
      left = left * 2 - m_count[length];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxBits + 2> offsets{};
    for (int length = 1; length <= kMaxBits; ++length) {
      offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + m_count[length]);
    }
    for (int symbol = 0; symbol < symbols; ++symbol) {
      if (lengths[symbol] != 0)
        m_symbols[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
    // The short codes, their bits reversed as the stream holds them.
    m_fast_length.fill(0);
    std::uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
      for (int i = 0; i < m_count[length]; ++i, ++code, ++index) {
        if (length > kFastBits) continue;
        std::uint32_t reversed = 0;
        for (int bit = 0; bit < length; ++bit)
          reversed |= ((code >> bit) & 1) << (length - 1 - bit);
        for (std::uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << length) {
          m_fast_symbol[fill] = m_symbols[index];
          m_fast_length[fill] = static_cast<std::uint8_t>(length);
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol; -1 when the bits are no code's.
  int decode(Bits& bits) const {
    const std::uint64_t ahead = bits.peek();
    const std::uint32_t fast = static_cast<std::uint32_t>(ahead) & ((1u << kFastBits) - 1);
    if (m_fast_length[fast] != 0) {
      bits.skip(m_fast_length[fast]);
      return m_fast_symbol[fast];
    }
    // A longer code, a bit at a time.
    int code = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
      code |= static_cast<int>((ahead >> (length - 1)) & 1);
      const int count = m_count[length];
      if (code - count < first) {
        bits.skip(static_cast<std::uint64_t>(length));
        return m_symbols[index + (code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  // The symbol whose code is all zero bits, and its length (0: none).
  int zero_symbol() const { return m_fast_symbol[0]; }
  int zero_length() const { return m_fast_length[0]; }

 private:
  std::array<std::uint16_t, kMaxBits + 1> m_count{};
  std::array<std::uint16_t, kLiteralCodes> m_symbols{};
  std::array<std::uint16_t, 1 << kFastBits> m_fast_symbol{};
  std::array<std::uint8_t, 1 << kFastBits> m_fast_length{};
};

class Inflation {
 public:
  Inflation(const std::uint8_t* data, std::size_t bytes, std::uint64_t size, std::size_t most_runs,
            std::vector<std::pair<std::uint8_t, std::uint64_t>>& runs)
      : m_bits(data, bytes), m_size(size), m_most_runs(most_runs), m_runs(runs) {}

  bool run() {
    for (bool last = false; !last;) {
      last = m_bits.take(1) != 0;
      const std::uint32_t type = m_bits.take(2);
      bool ok = false;
      if (type == 0) {
        ok = stored();
      } else if (type == 1) {
        ok = fixed() && codes();
      } else if (type == 2) {
        ok = dynamic() && codes();
      }
      if (!ok || m_bits.past_end()) return false;
    }
    return m_made == m_size;
  }

 private:
  bool add(std::uint8_t value, std::uint64_t count) {
    if (!m_runs.empty() && m_runs.back().first == value) {
      m_runs.back().second += count;
    } else {
      if (m_runs.size() == m_most_runs) return false;
      m_runs.emplace_back(value, count);
    }
    m_made += count;
    return m_made <= m_size;
  }

  bool stored() {
    m_bits.to_byte();
    const std::uint32_t length = m_bits.take(16);
    const std::uint32_t complement = m_bits.take(16);
    if ((length ^ 0xffff) != complement) return false;
    if (m_bits.at() + std::uint64_t{length} * 8 > m_bits.total()) return false;
    const std::uint8_t* byte = m_bits.byte_here();
    for (std::uint32_t i = 0; i < length; ++i) {
      if (!add(byte[i], 1)) return false;
    }
    m_bits.skip(std::uint64_t{length} * 8);
    return true;
  }

  bool fixed() {
    std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
    for (int symbol = 0; symbol < kLiteralCodes; ++symbol) {
      lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    for (int symbol = 0; symbol < kDistanceCodes; ++symbol) lengths[kLiteralCodes + symbol] = 5;
    return m_literals.build(lengths.data(), kLiteralCodes) &&
           m_distances.build(lengths.data() + kLiteralCodes, kDistanceCodes);
  }

  bool dynamic() {
    const int literals = static_cast<int>(m_bits.take(5)) + 257;
    const int distances = static_cast<int>(m_bits.take(5)) + 1;
    const int length_codes = static_cast<int>(m_bits.take(4)) + 4;
    if (literals > 286 || distances > 30) return false;
    std::array<std::uint8_t, 19> code_lengths{};
    for (int i = 0; i < length_codes; ++i) {
      code_lengths[kLengthOrder[i]] = static_cast<std::uint8_t>(m_bits.take(3));
    }
    Code lengths_code;
    if (!lengths_code.build(code_lengths.data(), 19)) return false;
    std::array<std::uint8_t, 286 + 30> lengths{};
    for (int at = 0; at < literals + distances;) {
      const int symbol = lengths_code.decode(m_bits);
      if (symbol < 0 || m_bits.past_end()) return false;
      if (symbol < 16) {
        lengths[at++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      if (symbol == 16) {
        if (at == 0) return false;
        value = lengths[at - 1];
        repeat = 3 + static_cast<int>(m_bits.take(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(m_bits.take(3));
      } else {
        repeat = 11 + static_cast<int>(m_bits.take(7));
      }
      if (at + repeat > literals + distances) return false;
      while (repeat-- > 0) lengths[at++] = value;
    }
    if (lengths[kEndOfBlock] == 0) return false;
    std::array<std::uint8_t, kLiteralCodes> literal_lengths{};
    std::array<std::uint8_t, kDistanceCodes> distance_lengths{};
    std::memcpy(literal_lengths.data(), lengths.data(), static_cast<std::size_t>(literals));
    std::memcpy(distance_lengths.data(), lengths.data() + literals,
                static_cast<std::size_t>(distances));
    return m_literals.build(literal_lengths.data(), kLiteralCodes) &&
           m_distances.build(distance_lengths.data(), kDistanceCodes);
  }

  // The block's symbols up to its end.
  bool codes() {
    // A match of the longest length at distance 1 whose codes are both all zero bits: such
    // matches that follow it are read as zero bits, many at once.
    const bool zero_pair = m_literals.zero_length() != 0 && m_distances.zero_length() != 0 &&
                           m_literals.zero_symbol() == 285 && m_distances.zero_symbol() == 0;
    const int pair_bits = m_literals.zero_length() + m_distances.zero_length();
    for (;;) {
      const int symbol = m_literals.decode(m_bits);
      if (symbol < 0 || m_bits.past_end()) return false;
      if (symbol < kEndOfBlock) {
        if (!add(static_cast<std::uint8_t>(symbol), 1)) return false;
        continue;
      }
      if (symbol == kEndOfBlock) return true;
      const int index = symbol - 257;
      if (index >= 29) return false;
      const std::uint32_t length = kLengthBase[index] + m_bits.take(kLengthExtra[index]);
      // Only a match of the byte before (distance 1, code 0) is a run.
      if (m_distances.decode(m_bits) != 0 || m_runs.empty()) return false;
      std::uint64_t count = length;
      if (zero_pair && length == kLongestMatch) {
        const std::uint64_t room = (m_size - std::min(m_size, m_made + count)) / kLongestMatch;
        const std::uint64_t pairs = m_bits.zeros(room * static_cast<std::uint64_t>(pair_bits)) /
                                    static_cast<std::uint64_t>(pair_bits);
        m_bits.skip(pairs * static_cast<std::uint64_t>(pair_bits));
        count += pairs * kLongestMatch;
      }
      if (!add(m_runs.back().first, count)) return false;
    }
  }

  Bits m_bits;
  std::uint64_t m_size;
  std::size_t m_most_runs;
  std::vector<std::pair<std::uint8_t, std::uint64_t>>& m_runs;
  std::uint64_t m_made = 0;
  Code m_literals;
  Code m_distances;
};

}  // namespace

RunInflater::Result RunInflater::inflate(const std::uint8_t* data, std::size_t bytes,
                                         std::uint64_t size, std::size_t most_runs) {
  m_runs.clear();
  Inflation inflation(data, bytes, size, most_runs, m_runs);
  return inflation.run() ? Result::runs : Result::not_runs;
}

}  // namespace lines
