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

  void restart() {
    m_base = m_total;
    m_period = 0;
  }

  // The latest call is matched with its earlier copies alone, found through a table of each
  // call's last place (and, from there, each copy's copy before it): a run of copies p calls
  // apart is kept as where it began, so that a call that repeats nothing costs a look-up and
  // one that repeats costs a step for each copy among the kMaxPeriod calls before it.
  void note(std::uint64_t call) {
    const std::uint64_t n = m_total++;
    Seen& seen = m_seen[(call * 0x9E3779B97F4A7C15u) >> (64 - kSeenBits)];
    std::uint64_t copy = kNone;
    if (seen.call == call) {
      copy = seen.at;
    } else if (seen.call != 0) {
      copy = copy_before(call, n);  // another call has taken its place in the table
    }
    seen = Seen{call, n};
    m_calls[n & kMask] = call;
    m_copies[n & kMask] = copy;
    int period = 0;
    // (A copy from before the restart never counts.)
    for (std::uint64_t at = copy; at != kNone && at >= m_base && n - at <= kMaxPeriod;
         at = m_copies[at & kMask]) {
      const std::uint64_t p = n - at;
      if (m_run_end[p] != n) m_run_first[p] = n;
      m_run_end[p] = n + 1;
      // The nearest copy comes first: the first period found is the shortest. (A run of p
      // copies since the restart has 2p calls since it: no longer period can be found.)
      if (period == 0 && n + 1 - m_run_first[p] >= p) period = static_cast<int>(p);
    }
    if (period != m_period) {
      m_period = period;
      m_period_since = n;
    }
  }

  // The shortest p whose latest 2p calls are two copies of p calls; 0 when there is none.
  int period() const { return m_period; }
  // Where the period began to hold, the place of that call: while it goes on holding, the
  // latest p calls are the same calls, turned round.
  std::uint64_t period_since() const { return m_period_since; }
  // The call `back` places before the latest (0: the latest); back < 2 * kMaxPeriod.
  std::uint64_t latest(int back) const {
    return m_calls[(m_total - 1 - static_cast<std::uint64_t>(back)) & kMask];
  }
  // Calls noted since the restart.
  std::uint32_t count() const { return static_cast<std::uint32_t>(m_total - m_base); }

 private:
  static constexpr std::uint64_t kRing = 2 * kMaxPeriod;
  static constexpr std::uint64_t kMask = kRing - 1;
  static constexpr std::uint64_t kNone = UINT64_MAX;
  static constexpr int kSeenBits = 8;
  static_assert((kRing & kMask) == 0, "the ring's size is a power of two");

  // The latest earlier copy of `call` among the kMaxPeriod calls before call n; kNone.
  std::uint64_t copy_before(std::uint64_t call, std::uint64_t n) const {
    for (std::uint64_t p = 1; p <= kMaxPeriod && p <= n; ++p) {
      if (m_calls[(n - p) & kMask] == call) return n - p;
    }
    return kNone;
  }

  // A call (0: none, which no call is) and where it was noted last.
  struct Seen {
    std::uint64_t call = 0;
    std::uint64_t at = 0;
  };

  std::uint64_t m_total = 0;  // calls noted ever: each call's place
  std::uint64_t m_base = 0;   // the place of the first call since the restart
  std::uint64_t m_calls[kRing] = {};
  std::uint64_t m_copies[kRing] = {};  // each call's latest earlier copy, or kNone
  Seen m_seen[1 << kSeenBits] = {};
  // For each distance p, the first place of the latest run of calls each a copy of the call p
  // before it, and the place after its last (0: none yet).
  std::uint64_t m_run_first[kMaxPeriod + 1] = {};
  std::uint64_t m_run_end[kMaxPeriod + 1] = {};
  int m_period = 0;
  std::uint64_t m_period_since = 0;
};

}  // namespace pc
