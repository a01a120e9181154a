// Finds the program polling in a loop: the shortest period with which its latest calls into
// the machine repeat.
//
// Each call (a port access, a keyboard test, a memory access) is one 64-bit word: what it was,
// where, and the value written or read. The detector keeps the calls since the last restart
// (an interrupt, a change of the line, a key read: anything that may change what the program
// does next) and says when the latest 2p of them are two copies of the same p calls.
#pragma once

#include <cstdint>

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

  void restart() { m_count = 0; }

  void note(std::uint64_t call) {
    const std::uint32_t index = m_count;
    if (index == 0) {  // right after a restart: nothing to compare with
      m_calls[0] = call;
      m_count = 1;
      return;
    }
    m_calls[index & kMask] = call;
    ++m_count;
    // matched[p]: how many of the latest calls each equal the call p before it.
    const std::uint32_t periods = index < kMaxPeriod ? index : kMaxPeriod;
    for (std::uint32_t p = 1; p <= periods; ++p) {
      const std::uint8_t before = index > p ? m_matched[p] : 0;
      m_matched[p] =
          call == m_calls[(index - p) & kMask] ? static_cast<std::uint8_t>(before + 1) : 0;
      if (m_matched[p] > kMatchCap) m_matched[p] = kMatchCap;
    }
  }

  // The shortest p whose latest 2p calls are two copies of p calls; 0 when there is none.
  int period() const {
    const std::uint32_t periods = m_count / 2 < kMaxPeriod ? m_count / 2 : kMaxPeriod;
    for (std::uint32_t p = 1; p <= periods; ++p) {
      if (m_matched[p] >= p) return static_cast<int>(p);
    }
    return 0;
  }
  // The call `back` places before the latest (0: the latest); back < 2 * kMaxPeriod.
  std::uint64_t latest(int back) const {
    return m_calls[(m_count - 1 - static_cast<std::uint32_t>(back)) & kMask];
  }
  // Calls noted since the restart.
  std::uint32_t count() const { return m_count; }

 private:
  static constexpr std::uint32_t kRing = 2 * kMaxPeriod;
  static constexpr std::uint32_t kMask = kRing - 1;
  static constexpr std::uint8_t kMatchCap = 2 * kMaxPeriod;
  static_assert((kRing & kMask) == 0, "the ring's size is a power of two");

  std::uint64_t m_calls[kRing] = {};
  std::uint8_t m_matched[kMaxPeriod + 1] = {};
  std::uint32_t m_count = 0;
};

}  // namespace pc
