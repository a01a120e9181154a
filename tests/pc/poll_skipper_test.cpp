// The poll skipper's rules, each on its own: which passes it jumps over, and where each jump
// ends. A small bench plays a pass again and again as the PC would (each port access a
// microsecond, the 8253 at the times of its accesses, a timer interrupt starting the watch
// again) and asks the skipper after every port access.
#include "pc/poll_skipper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/io_map.h"
#include "pc/pit_8253.h"
#include "tests/support/pc_names.h"

namespace pc {
namespace {

using Kind = RepeatDetector::Kind;
constexpr Units kUs = kUnitsPerMicrosecond;

// One call of the program's into the machine.
struct Call {
  Kind kind;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
};
Call in(std::uint16_t port, std::uint8_t value = 0x7F) {
  return {Kind::port_read, port, value};
}
Call in(Port port) {
  return in(pc::port(port), 0);
}
Call out(std::uint16_t port, std::uint8_t value) {
  return {Kind::port_write, port, value};
}
Call out(Port port, std::uint8_t value) {
  return out(pc::port(port), value);
}
Call kbhit(bool waiting) {
  return {Kind::kbhit, 0, static_cast<std::uint8_t>(waiting ? 1 : 0)};
}
using Pass = std::vector<Call>;

// Counter 0 to `mode` with `divisor`, as three writes.
Pass load_counter0(std::uint8_t mode, std::uint16_t divisor) {
  return {out(Port::pit_control, static_cast<std::uint8_t>(0x30 | mode << 1)),
          out(Port::pit_counter0, static_cast<std::uint8_t>(divisor)),
          out(Port::pit_counter0, static_cast<std::uint8_t>(divisor >> 8))};
}
Pass operator+(Pass a, const Pass& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The PC as the skipper sees it: the clock, the 8253, what lies ahead.
class Bench {
 public:
  Bench() { m_skipper.set_active(true); }

  Units line_change = kNever;
  Units key = kNever;
  // Added to the interrupt's time in every other pass: an interrupt that moves against the
  // counters.
  Units irq_wobble = 0;
  // The skipper asked in every n-th pass only (the PC asks after every timed access).
  int ask_every = 1;

  // The calls played once, without asking the skipper (a set-up before the polling).
  void play(const Pass& calls) {
    for (const Call& call : calls) step(call, false);
  }
  // The pass played up to `copies` times; the first jump the skipper planned (passes 0: none).
  PollSkipper::Jump poll(const Pass& pass, int copies) {
    for (m_copy = 0; m_copy < copies; ++m_copy) {
      for (const Call& call : pass) {
        const PollSkipper::Jump jump = step(call, m_copy % ask_every == 0);
        if (jump.passes != 0) return jump;
      }
    }
    return {};
  }
  Units now() const { return m_now; }
  Units next_irq() const { return m_out0; }

 private:
  PollSkipper::Jump step(const Call& call, bool ask) {
    if (call.kind == Kind::kbhit) {
      m_skipper.note(RepeatDetector::call(call.kind, 0, call.value));
      return {};
    }
    const Units t = m_now;
    std::uint8_t value = call.value;
    if (chip_at(call.port, kLpt) == Chip::pit) {
      const auto address = static_cast<std::uint8_t>(call.port & 3);
      if (call.kind == Kind::port_write) {
        m_pit.write(address, value, t);
        m_out0 = m_pit.next_out0_rise(t);
      } else {
        value = m_pit.read(address, t);
      }
    }
    m_skipper.note(RepeatDetector::call(call.kind, call.port, value));
    m_now = t + PollSkipper::kPortAccessTime;
    if (m_out0 <= m_now) {
      // The timer interrupt: the program's course may change.
      while (m_out0 <= m_now) m_out0 = m_pit.next_out0_rise(m_out0);
      m_skipper.restart();
      return {};
    }
    if (!ask) return {};
    PollSkipper::Bounds bounds;
    bounds.line_change = line_change;
    bounds.key = key;
    bounds.irq = m_out0 == kNever ? kNever : m_out0 + (m_copy % 2 == 1 ? irq_wobble : 0);
    const PollSkipper::Jump jump = m_skipper.plan(m_now, bounds, m_pit);
    if (jump.passes != 0) {
      m_now += jump.passes * jump.pass;
      m_skipper.jumped(jump);
    }
    return jump;
  }

  PollSkipper m_skipper;
  Pit8253 m_pit;
  Units m_now = 0;
  Units m_out0 = kNever;
  int m_copy = 0;
};

// A jump ending at `end` stops at `event` as polling would: its last access acts before the
// event, and one more pass would have acted at it or after.
void expect_ends_at(Units end, Units event, Units pass) {
  EXPECT_LT(end - PollSkipper::kPortAccessTime, event);
  EXPECT_GE(end + pass - PollSkipper::kPortAccessTime, event);
}

const Pass kTwoAccesses = {in(kStatusPort), out(kLpt, 0x55)};
const Pass kIdlePass = load_counter0(3, 23) + Pass{in(kStatusPort)};  // the timer reloaded

TEST(PollSkipper, JumpsToTheFirstEventAheadThatThePassCanSee) {
  // The 50 ms timer, set once before the polling: its interrupt is ahead of the pass.
  const Pass slow_timer = load_counter0(2, 59'659);
  constexpr Units kTheIrq = -1;
  struct Case {
    const char* name;
    Pass setup;
    Pass pass;
    Units line_change;
    Units key;
    Units expected_event;
  };
  const Case cases[] = {
      {"the line's change", {}, kTwoAccesses, 1'000 * kUs + 7, kNever, 1'000 * kUs + 7},
      {"the timer interrupt", slow_timer, kTwoAccesses, kNever, kNever, kTheIrq},
      {"the line's change before the interrupt", slow_timer, kTwoAccesses, 20'000 * kUs, kNever,
       20'000 * kUs},
      {"a key falling due, for a pass that tests the keyboard",
       {},
       kTwoAccesses + Pass{kbhit(false)},
       9'000 * kUs,
       3'000 * kUs + 1,
       3'000 * kUs + 1},
      {"not a key, for a pass that does not test the keyboard",
       {},
       kTwoAccesses,
       9'000 * kUs,
       3'000 * kUs,
       9'000 * kUs},
      {"not a key waiting already, which changes no test",
       {},
       kTwoAccesses + Pass{kbhit(true)},
       9'000 * kUs,
       0,
       9'000 * kUs},
      {"nothing ahead: the idle jump", {}, kTwoAccesses, kNever, kNever, kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.line_change = c.line_change;
    bench.key = c.key;
    bench.play(c.setup);
    const PollSkipper::Jump jump = bench.poll(c.pass, 100);
    ASSERT_GT(jump.passes, 0);
    EXPECT_EQ(jump.pass, 2 * PollSkipper::kPortAccessTime);
    EXPECT_FALSE(jump.replay);
    const Units start = bench.now() - jump.passes * jump.pass;
    if (c.expected_event == kNever) {
      EXPECT_LE(bench.now() - start, PollSkipper::kIdleJump);
      EXPECT_GT(bench.now() - start, PollSkipper::kIdleJump - jump.pass);
    } else {
      const Units event = c.expected_event == kTheIrq ? bench.next_irq() : c.expected_event;
      expect_ends_at(bench.now(), event, jump.pass);
    }
  }
}

TEST(PollSkipper, TimerReloadedInEveryPassIsJumpedOverAndReplayed) {
  // Reloaded in every pass, counter 0 never runs out: its interrupt, always a count ahead, is
  // no bound, and the jump goes to the line's change. It takes a pass after the two copies to
  // see the counters repeat.
  Bench bench;
  bench.line_change = 10'000 * kUs + 3;
  const PollSkipper::Jump jump = bench.poll(kIdlePass, 100);
  ASSERT_GT(jump.passes, 0);
  EXPECT_EQ(jump.pass, 4 * PollSkipper::kPortAccessTime);
  EXPECT_TRUE(jump.replay);
  expect_ends_at(bench.now(), bench.line_change, jump.pass);
  EXPECT_LE(bench.now() - jump.passes * jump.pass, 3 * jump.pass);
}

TEST(PollSkipper, CountersLeftAsTheyWereAreNoReplay) {
  // Counter 1, set to one-byte access and never loaded, latched and read in every pass: the
  // 8253 is touched but stays as it was.
  Bench bench;
  bench.line_change = 5'000 * kUs;
  bench.play({out(Port::pit_control, 0x54)});
  const Pass pass = {out(Port::pit_control, 0x40), in(Port::pit_counter1), in(kStatusPort)};
  const PollSkipper::Jump jump = bench.poll(pass, 100);
  ASSERT_GT(jump.passes, 0);
  EXPECT_FALSE(jump.replay);
  expect_ends_at(bench.now(), bench.line_change, jump.pass);
}

TEST(PollSkipper, NeverJumpsOverAPassItCannotFollow) {
  struct Case {
    const char* name;
    Pass setup;
    Pass pass;
    Units line_change;
    Units irq_wobble;
    int ask_every = 1;
  };
  const Case cases[] = {
      {"a read of the 8259's request register",
       {},
       Pass{out(Port::pic_command, 0x0A), in(Port::pic_command)} + kTwoAccesses,
       kNever,
       0},
      {"a write of the 8259's mask",
       {},
       Pass{out(Port::pic_data, 0xFE), in(kStatusPort)},
       kNever,
       0},
      {"an end of interrupt", {}, Pass{out(Port::pic_command, 0x20), in(kStatusPort)}, kNever, 0},
      // The accesses repeat every pass, the counter only every second one.
      {"the 8253 loaded a byte a pass",
       {out(Port::pit_control, 0x34)},
       Pass{out(Port::pit_counter0, 0x17), in(kStatusPort)},
       50'000 * kUs,
       0},
      // Counter 2 wires no interrupt: only the counters themselves tell the passes apart.
      {"counter 2 loaded a byte a pass",
       {out(Port::pit_control, 0xB4)},
       Pass{out(Port::pit_counter2, 0x17), in(kStatusPort)},
       50'000 * kUs,
       0},
      {"an interrupt that moves against the counters", {}, kIdlePass, 50'000 * kUs, 1},
      {"a change of the line that is not ahead", {}, kTwoAccesses, 0, 0},
      // Counter 1, never loaded, read a byte a pass: its low and high byte alternate, so it
      // is as it was two passes before, never one. A snapshot two passes old is no
      // comparison.
      {"a counter that repeats every second pass, asked every second pass",
       {out(Port::pit_control, 0x70)},
       Pass{in(Port::pit_counter1), in(kStatusPort)},
       50'000 * kUs,
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.line_change = c.line_change;
    bench.irq_wobble = c.irq_wobble;
    bench.ask_every = c.ask_every;
    bench.play(c.setup);
    EXPECT_EQ(bench.poll(c.pass, 200).passes, 0);
  }
}

TEST(PollSkipper, ComparesTheCountersWithASnapshotOfTheSamePassOnly) {
  // A loop of two reads (the line, counter 1), then one of counter 1 alone, which leaves the
  // 8253 as it was. The last read of the first loop ends a pass of either: the snapshot taken
  // there is of the first loop's pass, and the second loop's counters are compared with a
  // snapshot of its own, taken after two copies of it, a pass later.
  Bench bench;
  bench.line_change = 5'000 * kUs;
  bench.play({out(Port::pit_control, 0x50)});  // counter 1: low byte only, never loaded
  const Pass counter1 = {in(Port::pit_counter1)};
  ASSERT_EQ(bench.poll(Pass{in(kStatusPort)} + counter1, 2).passes, 0);
  const Units second_loop = bench.now();
  const PollSkipper::Jump jump = bench.poll(counter1, 100);
  ASSERT_GT(jump.passes, 0);
  EXPECT_EQ(bench.now() - jump.passes * jump.pass - second_loop, 2 * jump.pass);
  expect_ends_at(bench.now(), bench.line_change, jump.pass);
}

TEST(PollSkipper, PassWithoutAPortAccessTakesNoTimeAndIsNotJumped) {
  PollSkipper skipper;
  skipper.set_active(true);
  const Pit8253 pit;
  for (int i = 0; i < 8; ++i) {
    skipper.note(RepeatDetector::call(Kind::memory_write, 0x46C, 1, 1));
    EXPECT_EQ(skipper.plan(0, {}, pit).passes, 0);
  }
  EXPECT_TRUE(skipper.repeating());
}

}  // namespace
}  // namespace pc
