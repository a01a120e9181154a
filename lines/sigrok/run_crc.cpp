#include "lines/sigrok/run_crc.h"

#include <array>
#include <memory>

namespace lines {
namespace {

// Polynomials modulo zip's CRC-32 polynomial, as zlib holds them: bit 31 is x^0, bit 0 x^31.
// The CRC's register after a byte b is (register + b) * x^8; after n bytes b it is
// K + (register + K) * x^(8n), K being the register that a byte b leaves as it is (K = 0 for
// b = 0). So a run costs x^(8n), from the tables below, and one multiplication.
constexpr std::uint32_t kPolynomial = 0xedb88320;  // x^32, reduced
constexpr std::uint32_t kOne = 0x80000000;         // x^0

constexpr std::uint32_t times_x(std::uint32_t v) {
  return (v >> 1) ^ ((v & 1) != 0 ? kPolynomial : 0);
}

class RunCrc {
 public:
  RunCrc() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = times_x(c);
      m_byte[i] = c;
    }
    for (std::uint32_t r = 0; r < 16; ++r) {
      std::uint32_t c = r;
      for (int k = 0; k < 4; ++k) c = times_x(c);
      m_times_x4[r] = c;
    }
    m_low = std::make_unique<std::array<std::uint32_t, 1 << 16>>();
    std::array<std::uint32_t, 1 << 16>& low = *m_low;
    low[0] = kOne;
    for (std::size_t n = 1; n < low.size(); ++n) low[n] = times_x8(low[n - 1]);
    // x^(8 * 2^16 * m) and x^(8 * 2^24 * m).
    const std::uint32_t step16 = times_x8(low.back());
    m_middle[0] = kOne;
    for (std::size_t m = 1; m < m_middle.size(); ++m) {
      m_middle[m] = multiply(m_middle[m - 1], step16);
    }
    const std::uint32_t step24 = multiply(m_middle.back(), step16);
    m_high[0] = kOne;
    for (std::size_t m = 1; m < m_high.size(); ++m) m_high[m] = multiply(m_high[m - 1], step24);
    m_step32 = multiply(m_high.back(), step24);
    solve_fixed_points();
  }

  std::uint32_t run(std::uint32_t crc, std::uint8_t value, std::uint64_t count) const {
    const std::uint32_t fixed = m_fixed[value];
    const std::uint32_t start = ~crc ^ fixed;
    return ~(fixed ^ multiply(start, x8_power(count)));
  }

 private:
  std::uint32_t times_x8(std::uint32_t v) const { return (v >> 8) ^ m_byte[v & 0xff]; }

  // a * b: b's multiples by x^0..x^3 combined four bits of a at a time, from a's highest
  // powers down.
  std::uint32_t multiply(std::uint32_t a, std::uint32_t b) const {
    std::uint32_t t[16];
    t[0] = 0;
    t[8] = b;
    t[4] = times_x(b);
    t[2] = times_x(t[4]);
    t[1] = times_x(t[2]);
    for (unsigned m = 3; m < 16; ++m) {
      if ((m & (m - 1)) != 0) t[m] = t[m & (m - 1)] ^ t[m & -m];
    }
    std::uint32_t p = 0;
    for (int shift = 0; shift < 32; shift += 4) {
      p = (p >> 4) ^ m_times_x4[p & 15];
      p ^= t[(a >> shift) & 15];
    }
    return p;
  }

  std::uint32_t x8_power(std::uint64_t n) const {
    std::uint32_t power = (*m_low)[n & 0xffff];
    if (const std::uint64_t m = (n >> 16) & 0xff; m != 0) power = multiply(power, m_middle[m]);
    if (const std::uint64_t m = (n >> 24) & 0xff; m != 0) power = multiply(power, m_high[m]);
    // Runs of 4 GiB and more: the rest by squaring.
    std::uint32_t square = m_step32;
    for (std::uint64_t rest = n >> 32; rest != 0; rest >>= 1) {
      if ((rest & 1) != 0) power = multiply(power, square);
      square = multiply(square, square);
    }
    return power;
  }

  // The register K that a byte b leaves as it is: K + K * x^8 = the register that b alone
  // leaves from 0. The map K -> K + K * x^8 is linear and invertible (x + 1 does not divide
  // the polynomial); it is inverted once, by Gauss-Jordan elimination over its 32 columns.
  void solve_fixed_points() {
    // Row i of [L | I], L's column j being the image of bit j.
    std::array<std::uint64_t, 32> rows{};
    for (int j = 0; j < 32; ++j) {
      const std::uint32_t bit = 1u << j;
      const std::uint32_t image = bit ^ times_x8(bit);
      for (int i = 0; i < 32; ++i) {
        if ((image >> i & 1) != 0) rows[i] |= std::uint64_t{1} << j;
      }
    }
    for (int i = 0; i < 32; ++i) rows[i] |= std::uint64_t{1} << (32 + i);
    for (int column = 0; column < 32; ++column) {
      int pivot = column;
      while ((rows[pivot] >> column & 1) == 0) ++pivot;
      std::swap(rows[pivot], rows[column]);
      for (int i = 0; i < 32; ++i) {
        if (i != column && (rows[i] >> column & 1) != 0) rows[i] ^= rows[column];
      }
    }
    // rows[i]'s upper half is row i of L's inverse.
    for (int value = 0; value < 256; ++value) {
      const std::uint32_t image = m_byte[value];
      std::uint32_t fixed = 0;
      for (int i = 0; i < 32; ++i) {
        const auto inverse_row = static_cast<std::uint32_t>(rows[i] >> 32);
        if ((__builtin_popcount(inverse_row & image) & 1) != 0) fixed |= 1u << i;
      }
      m_fixed[value] = fixed;
    }
  }

  std::array<std::uint32_t, 256> m_byte{};
  std::array<std::uint32_t, 16> m_times_x4{};
  std::unique_ptr<std::array<std::uint32_t, 1 << 16>> m_low;  // x^(8n), n < 2^16
  std::array<std::uint32_t, 256> m_middle{};                  // x^(8 * 2^16 * m)
  std::array<std::uint32_t, 256> m_high{};                    // x^(8 * 2^24 * m)
  std::uint32_t m_step32 = 0;                                 // x^(8 * 2^32)
  std::array<std::uint32_t, 256> m_fixed{};
};

}  // namespace

std::uint32_t crc32_run(std::uint32_t crc, std::uint8_t value, std::uint64_t count) {
  static const RunCrc tables;
  return tables.run(crc, value, count);
}

}  // namespace lines
