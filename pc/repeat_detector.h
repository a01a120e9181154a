// Finds the program polling in a loop: the shortest period with which its latest calls into
// the machine repeat.
//
// Each call (a port access, a keyboard test, a memory access) is one 64-bit word: what it was,
// where, and the value written or read. The detector keeps the calls since the last restart
// (an interrupt, a change of the line, a key read: anything that may change what the program
// does next) and says when the latest 2p of them are two copies of the same p calls.
#pragma once

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pc {

class RepeatDetector {
 public:
  static constexpr int kMaxPeriod = 16;

  enum class Kind : std::uint8_t {
    port_read = 1,
    port_write = 2,
    kbhit = 3,
    getch = 4,
    memory_read = 5,
    memory_write = 6,
  };

  // `where`: a port, a linear address or a vector (24 bits); `width`: bytes (memory only).
  static constexpr std::uint64_t call(Kind kind, std::uint32_t where, std::uint32_t value,
                                      std::uint8_t width = 0) {
    return static_cast<std::uint64_t>(kind) << 60 | static_cast<std::uint64_t>(width & 15) << 56 |
           static_cast<std::uint64_t>(where & 0xFFFFFF) << 32 | value;
  }
  static constexpr Kind kind_of(std::uint64_t call) { return static_cast<Kind>(call >> 60); }
  static constexpr std::uint16_t port_of(std::uint64_t call) {
    return static_cast<std::uint16_t>(call >> 32);
  }
  // The byte a port access read or wrote.
  static constexpr std::uint8_t value_of(std::uint64_t call) {
    return static_cast<std::uint8_t>(call);
  }

  void restart() {
    m_count = 0;
    m_period = 0;
    for (std::uint8_t& matched : m_matched) matched = 0;
  }

  // The call is kept twice, a ring's length apart, so that the kMaxPeriod calls before it lie
  // side by side in memory whatever its place, and are compared with it all at once. (Calls
  // kept from before the restart may match too: harmless, since a period is only found in
  // the calls since it, as period() says.)
  void note(std::uint64_t call) {
    const std::uint32_t at = m_count & kMask;
    ++m_count;
    m_calls[at] = call;
    m_calls[at + kRing] = call;
    // before[k] is the call kMaxPeriod - k places before this one; m_matched[k], how many of
    // the latest calls each equal the call that distance before it.
    const std::uint64_t* before = &m_calls[at + kRing - kMaxPeriod];
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi64x(static_cast<long long>(call));
    __m128i fours[4];
    for (int four = 0; four < 4; ++four) {
      __m128i halves[2];
      for (int half = 0; half < 2; ++half) {
        const __m128i other =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + 4 * four + 2 * half));
        const __m128i same = _mm_cmpeq_epi32(wanted, other);
        // Both 32-bit halves the same: the call the same, as one 32-bit mask each.
        const __m128i both = _mm_and_si128(same, _mm_shuffle_epi32(same, _MM_SHUFFLE(2, 3, 0, 1)));
        halves[half] = _mm_shuffle_epi32(both, _MM_SHUFFLE(3, 1, 2, 0));
      }
      fours[four] = _mm_unpacklo_epi64(halves[0], halves[1]);
    }
    const __m128i same =
        _mm_packs_epi16(_mm_packs_epi32(fours[0], fours[1]), _mm_packs_epi32(fours[2], fours[3]));
    __m128i matched = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_matched));
    matched = _mm_min_epu8(_mm_add_epi8(matched, _mm_set1_epi8(1)), _mm_set1_epi8(kMatchCap));
    matched = _mm_and_si128(matched, same);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m_matched), matched);
    // Bit k: the latest kMaxPeriod - k calls each equal the call that far before.
    const __m128i below = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    std::uint32_t found =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(matched, below)));
#else
    std::uint32_t found = 0;
    for (int k = 0; k < kMaxPeriod; ++k) {
      const int up = m_matched[k] < kMatchCap ? m_matched[k] + 1 : kMatchCap;
      m_matched[k] = call == before[k] ? static_cast<std::uint8_t>(up) : 0;
      if (m_matched[k] >= kMaxPeriod - k) found |= 1u << k;
    }
#endif
    // Periods up to half the calls since the restart; the shortest is the highest bit.
    const std::uint32_t periods = m_count / 2 < kMaxPeriod ? m_count / 2 : kMaxPeriod;
    found &= ~((1u << (kMaxPeriod - periods)) - 1);
    m_period = found == 0 ? 0 : kMaxPeriod - (31 - __builtin_clz(found));
  }

  // The shortest p whose latest 2p calls are two copies of p calls; 0 when there is none.
  int period() const {
    return m_period;
  }
  // The call `back` places before the latest (0: the latest); back < 2 * kMaxPeriod.
  std::uint64_t latest(int back) const {
    return m_calls[(m_count - 1 - static_cast<std::uint32_t>(back)) & kMask];
  }
  // Calls noted since the restart.
  std::uint32_t count() const {
    return m_count;
  }

 private:
  static constexpr std::uint32_t kRing = 2 * kMaxPeriod;
  static constexpr std::uint32_t kMask = kRing - 1;
  static constexpr std::uint8_t kMatchCap = 2 * kMaxPeriod;
  static_assert((kRing & kMask) == 0, "the ring's size is a power of two");
  static_assert(kMaxPeriod == 16, "one 16-byte vector of counts");

  std::uint64_t m_calls[2 * kRing] = {};
  std::uint8_t m_matched[kMaxPeriod] = {};
  std::uint32_t m_count = 0;
  int m_period = 0;
};

}  // namespace pc
