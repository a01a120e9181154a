// Skipping repeated polling: a PC that jumps over passes ends where one that polls every read
// ends, with the same interrupts at the same times, and never jumps over a pass that differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "hw/dos.h"
#include "lines/event_list_source.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "pc/pc.h"
#include "pc/port_log.h"
#include "tests/support/pc_names.h"

namespace pc {
namespace {

using lines::EventListSource;
using lines::LineBuilder;

constexpr Units kUs = kUnitsPerMicrosecond;

// What a polling script left behind on one PC.
struct Trace {
  Units end = 0;
  std::vector<Units> interrupts;  // the clock at each call of the timer routine
  SkipStats stats;
};

std::vector<Units>* g_interrupts = nullptr;

// The program's tick routine: notes the time, sends the end of interrupt.
void tick_routine() {
  g_interrupts->push_back(current_pc().now());
  current_pc().out(Port::pic_command, Pic8259::kNonSpecificEoi);
}

// Counter 0 to mode `mode` with `divisor`, through the ports.
void program_timer(Pc& pc, std::uint8_t mode, std::uint16_t divisor) {
  pc.out(Port::pit_control, static_cast<std::uint8_t>(0x30 | mode << 1));
  pc.out(Port::pit_counter0, static_cast<std::uint8_t>(divisor));
  pc.out(Port::pit_counter0, static_cast<std::uint8_t>(divisor >> 8));
}

// Runs `script` on a fresh PC, skipping or not; the tick routine is on vector 08h.
Trace run(bool skip, const std::function<void(Pc&)>& script, LineSource* line = nullptr) {
  PcConfig config;
  config.skip_repeats = skip;
  Pc pc(config);
  Trace trace;
  g_interrupts = &trace.interrupts;
  install_pc(&pc);
  pc.connect_line(line);
  pc.set_vector(8, pc.routine_address(tick_routine));
  script(pc);
  install_pc(nullptr);
  g_interrupts = nullptr;
  trace.end = pc.now();
  trace.stats = pc.skip_stats();
  return trace;
}

// The script on a polling PC and on a skipping one (each with its own copy of the line):
// the same end, the same interrupts.
Trace expect_same_as_polling(const std::function<void(Pc&)>& script,
                             LineSource* polled_line = nullptr,
                             LineSource* skipped_line = nullptr) {
  const Trace polled = run(false, script, polled_line);
  const Trace skipped = run(true, script, skipped_line);
  EXPECT_EQ(skipped.end, polled.end);
  EXPECT_EQ(skipped.interrupts, polled.interrupts);
  EXPECT_EQ(polled.stats.jumps, 0u);
  return skipped;
}

// Polls until pin 13 reads low.
bool line_high(Pc& pc) {
  return (pc.in(kStatusPort)&0x10) != 0;
}

TEST(Skip, RepeatedReadJumpsFromInterruptToInterrupt) {
  // A loop that reads the line until so many ticks have been counted: with the fast tick,
  // and with a period of exactly 50 ms, whose interrupts fall due at the very time of a read.
  struct Case {
    std::uint16_t divisor;
    std::size_t ticks;
  };
  for (const Case c : {Case{23, 200}, Case{59'659, 20}}) {
    SCOPED_TRACE(c.divisor);
    const auto script = [c](Pc& pc) {
      program_timer(pc, 2, c.divisor);
      while (g_interrupts->size() < c.ticks) pc.in(kStatusPort);
    };
    const Trace skipped = expect_same_as_polling(script);
    ASSERT_EQ(skipped.interrupts.size(), c.ticks);
    // Two reads after each interrupt show the pass; the jump takes the next interrupt with it.
    EXPECT_EQ(skipped.stats.jumps, c.ticks);
  }
}

TEST(Skip, PassOfFourAccessesJumpsExactlyToTheChangeOfTheLine) {
  // As an idle pass: the timer reloaded (so no interrupt ever falls due), then a read, until
  // the line falls at a time that is not on the pass's grid.
  for (const std::uint64_t fall_us : {5'000u, 5'001u, 5'002u, 5'003u, 123'457u}) {
    SCOPED_TRACE(fall_us);
    LineBuilder builder;
    builder.idle(fall_us).low(100);
    EventListSource polled_line = builder.build();
    EventListSource skipped_line = builder.build();
    const auto script = [](Pc& pc) {
      do {
        program_timer(pc, 3, 23);
      } while (line_high(pc));
    };
    const Trace skipped = expect_same_as_polling(script, &polled_line, &skipped_line);
    EXPECT_TRUE(skipped.interrupts.empty());
    EXPECT_EQ(skipped.stats.jumps, 1u);
    EXPECT_GE(skipped.end, static_cast<Units>(fall_us) * kUs);
  }
}

TEST(Skip, KeyFallingDueEndsTheJumpWhereKbhitFirstSeesIt) {
  for (const Units key_at : {seconds(2), seconds(2) + 1, seconds(2) + 3 * kUs + 7}) {
    SCOPED_TRACE(key_at);
    const auto script = [key_at](Pc& pc) {
      pc.keys().press(key_at, 'x');
      while (!pc.kbhit()) {
        pc.in(kStatusPort);
        pc.out(kLpt, 0x55);
      }
      pc.getch();
    };
    const Trace skipped = expect_same_as_polling(script);
    EXPECT_GT(skipped.stats.jumps, 0u);
  }
}

TEST(Skip, TimerLoadedOneByteAPassIsFollowedExactly) {
  // One byte of the count per pass: the accesses repeat every pass, the 8253 only every
  // second one. Once with the count never whole for long (no interrupt), once with the
  // counter reloaded in mode 0 every other pass, its interrupt a single one.
  for (const std::uint8_t mode : {2, 0}) {
    SCOPED_TRACE(int(mode));
    LineBuilder builder;
    builder.idle(50'000).low(100);
    EventListSource polled_line = builder.build();
    EventListSource skipped_line = builder.build();
    const auto script = [mode](Pc& pc) {
      program_timer(pc, mode, 3);
      do {
        pc.out(Port::pit_counter0, 3);
      } while (line_high(pc));
    };
    expect_same_as_polling(script, &polled_line, &skipped_line);
  }
}

TEST(Skip, PassesThatDifferNeverJump) {
  struct Case {
    const char* name;
    std::function<void(Pc&, int)> pass;
  };
  const Case cases[] = {
      {"a value written that changes",
       [](Pc& pc, int i) {
         pc.out(kLpt, static_cast<std::uint8_t>(i));
         pc.in(kStatusPort);
       }},
      {"the running count read",
       [](Pc& pc, int) {
         pc.out(Port::pit_control, 0x00);  // latch counter 0
         pc.in(Port::pit_counter0);
         pc.in(Port::pit_counter0);
       }},
      {"a different port each pass",
       [](Pc& pc, int i) { pc.in(static_cast<std::uint16_t>(0x300 + i % 64)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace skipped = run(true, [&c](Pc& pc) {
      for (int i = 0; i < 5000; ++i) c.pass(pc, i);
    });
    EXPECT_EQ(skipped.stats.jumps, 0u);
  }
}

TEST(Skip, NoJumpAfterABreakNorWhileLoggingPorts) {
  const auto poll = [](Pc& pc) {
    for (int i = 0; i < 1000; ++i) pc.in(kStatusPort);
  };
  const Trace broken = run(true, [&poll](Pc& pc) {
    pc.request_break();
    poll(pc);
  });
  EXPECT_EQ(broken.stats.jumps, 0u);
  EXPECT_EQ(broken.end, 1000 * kUs);
  const Trace logged = run(true, [&poll](Pc& pc) {
    PortLog log(pc);
    poll(pc);
  });
  EXPECT_EQ(logged.stats.jumps, 0u);
  EXPECT_EQ(logged.end, 1000 * kUs);
}

TEST(Skip, ProgressIsToldEverySecondOfEmulatedTime) {
  struct Watcher final : ProgressWatcher {
    void progressed(Units now) override { times.push_back(now); }
    std::vector<Units> times;
  };
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    Watcher watcher;
    run(skip, [&watcher](Pc& pc) {
      pc.watch_progress(&watcher, seconds(1));
      while (pc.now() < seconds(3) + kUs) pc.in(kStatusPort);
    });
    ASSERT_EQ(watcher.times.size(), 3u);
    for (std::size_t i = 0; i < watcher.times.size(); ++i) {
      EXPECT_GE(watcher.times[i], seconds(static_cast<std::int64_t>(i) + 1));
      EXPECT_LT(watcher.times[i], seconds(static_cast<std::int64_t>(i) + 2));
    }
  }
}

TEST(Skip, EachProgressWatcherIsToldAtItsOwnPeriodWhateverTheOthersDo) {
  // A live recording's flush every second beside a progress bar every 0.3 s: each is told at
  // its own times, and the bar going leaves the flushes as they were.
  struct Watcher final : ProgressWatcher {
    void progressed(Units now) override { times.push_back(now); }
    std::vector<Units> times;
  };
  const auto expect_every = [](const Watcher& watcher, Units every, std::size_t count) {
    ASSERT_EQ(watcher.times.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto n = static_cast<Units>(i);
      EXPECT_GE(watcher.times[i], (n + 1) * every);
      EXPECT_LT(watcher.times[i], (n + 2) * every);
    }
  };
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    Watcher flushes;
    Watcher bar;
    run(skip, [&](Pc& pc) {
      pc.watch_progress(&flushes, seconds(1));
      pc.watch_progress(&bar, seconds(3) / 10);
      while (pc.now() < seconds(2) + kUs) pc.in(kStatusPort);
      pc.unwatch_progress(&bar);
      while (pc.now() < seconds(4) + kUs) pc.in(kStatusPort);
    });
    expect_every(flushes, seconds(1), 4);
    expect_every(bar, seconds(3) / 10, 6);
  }
}

// --- The watch on the tick handler: every call of the program's is seen ---

// A tick handler as the program has one (hw/qx_tmr.cpp), which makes one call more at every
// interrupt. Its calls are the program's, through hw/dos.h.
struct TickHandler {
  FarPtr counter{0, 0};
  volatile std::uint16_t sum = 0;
  volatile std::uint16_t other = 0;  // a word it has no business writing
  int runs = 0;                      // as the test counts them
  std::function<void()> extra;
};
TickHandler* g_handler = nullptr;

void declared_tick() {
  TickHandler& handler = *g_handler;
  ++handler.runs;
  const std::uint16_t count = ::peek(handler.counter.segment, handler.counter.offset);
  if (count < 0xFFFF) {
    ::poke(handler.counter.segment, handler.counter.offset, static_cast<std::uint16_t>(count + 1));
  }
  handler.sum = static_cast<std::uint16_t>(handler.sum + 23);
  if (handler.extra) handler.extra();
  ::outportb(port(Port::pic_command), Pic8259::kNonSpecificEoi);
}

struct Declared {
  Units end = 0;
  int runs = 0;
  std::uint16_t counter = 0;
};

// The program's start on a PC that skips or on one that polls every read: the fast tick, and
// its handler on vector 08h, declared, making `extra` at each interrupt; then `program` with
// the handler's counter.
using Program = std::function<void(volatile std::uint16_t& ticks)>;
Declared run_declared(bool skip, const std::function<void()>& extra, const Program& program,
                      LineSource* line = nullptr) {
  PcConfig config;
  config.skip_repeats = skip;
  Pc pc(config);
  CaptureConsole console;
  DosServices dos(console);
  install_pc(&pc);
  install_dos_services(&dos);
  pc.connect_line(line);
  pc.keys().press(microseconds(10'000), 'x');
  volatile std::uint16_t ticks = 0;
  TickHandler handler;
  handler.counter = ::far_address(&ticks);
  handler.extra = extra;
  g_handler = &handler;
  ::outportb(port(Port::pit_control), 0x34);
  ::outportb(port(Port::pit_counter0), 23);
  ::outportb(port(Port::pit_counter0), 0);
  ::dos_set_vector(8, ::routine_address(declared_tick));
  ::declare_tick_routine(handler.counter, &handler.sum, 23);
  program(ticks);
  Declared result{pc.now(), handler.runs, ticks};
  g_handler = nullptr;
  install_dos_services(nullptr);
  install_pc(nullptr);
  return result;
}

// A declared loop of 6000 ticks, across two wraps of the handler's sum.
void declared_loop(volatile std::uint16_t& ticks) {
  ::declare_polling(&ticks, 6000);
  while (ticks < 6000) ::inportb(kStatusPort);
}

TEST(Skip, ATickHandlerThatDoesMoreThanItDeclaresHasEachInterruptTaken) {
  struct Case {
    const char* name;
    std::function<void()> extra;
    bool closed_form;  // its interrupts may still be taken in closed form
  };
  const Case cases[] = {
      {"nothing more", nullptr, true},
      {"reads that change nothing",
       [] {
         ::dos_get_vector(8);
         ::bios_equipment_list();
         ::peek(0x40, 0x6c);
         ::break_pressed();
         ::given_key_count();
       },
       true},
      {"a key looked for", [] { ::kbhit(); }, false},
      {"a key read", [] { ::getch(); }, false},
      {"a port read", [] { ::inportb(kStatusPort); }, false},
      {"a port written", [] { ::outportb(kLpt, 0x55); }, false},
      {"another word written",
       [] {
         const FarPtr other = ::far_address(&g_handler->other);
         ::poke(other.segment, other.offset, static_cast<std::uint16_t>(g_handler->other + 1));
       },
       false},
      {"its vector set again", [] { ::dos_set_vector(8, ::routine_address(declared_tick)); },
       false},
      {"a DOS service", [] { ::con_printf("%s", ""); }, false},
      {"a frame said to have ended", [] { ::frame_ended(kFrameComplete, nullptr, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Declared polled = run_declared(false, c.extra, declared_loop);
    const Declared skipped = run_declared(true, c.extra, declared_loop);
    EXPECT_EQ(polled.runs, 6000);
    EXPECT_EQ(skipped.end, polled.end);
    EXPECT_EQ(skipped.counter, polled.counter);
    if (c.closed_form) {
      EXPECT_LT(skipped.runs, 10);
    } else {
      EXPECT_EQ(skipped.runs, polled.runs);
    }
  }
}

TEST(Skip, ADeclarationHoldsThroughTheLoopsOwnCallsAndEndsAtAnyOther) {
  // A loop declared to watch the counter up to 2000 ticks ends early, at the line's fall (as a
  // frame's measurement ends at a change); then the program makes one call, and polls the
  // low line until the counter reaches 300, declaring nothing. Had the call left the first
  // declaration in force, the second loop would be jumped to its 2000 ticks.
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"a port written", [] { ::outportb(kLpt, 0x55); }},
      {"another port read", [] { ::inportb(port(Port::pic_data)); }},
      {"a key looked for", [] { ::kbhit(); }},
      {"a key read", [] { ::getch(); }},
      {"a word read", [] { ::peek(0x40, 0x6c); }},
      {"a word written", [] { ::poke(0x40, 0xf0, 1); }},
      {"a vector read", [] { ::dos_get_vector(8); }},
      {"the key table asked for", [] { ::given_key_count(); }},
      {"a DOS service", [] { ::con_printf("%s", ""); }},
      {"a frame said to have ended", [] { ::frame_ended(kFrameComplete, nullptr, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Program program = [&c](volatile std::uint16_t& ticks) {
      ::declare_polling(&ticks, 2000);
      while (ticks < 2000 && (::inportb(kStatusPort) & 0x10) != 0) {
      }
      c.call();
      while (ticks < 300) ::inportb(kStatusPort);
    };
    LineBuilder builder;
    builder.idle(3'000).low(100'000);
    EventListSource polled_line = builder.build();
    EventListSource skipped_line = builder.build();
    const Declared polled = run_declared(false, nullptr, program, &polled_line);
    const Declared skipped = run_declared(true, nullptr, program, &skipped_line);
    EXPECT_EQ(polled.counter, 300);
    EXPECT_EQ(skipped.counter, polled.counter);
    EXPECT_EQ(skipped.end, polled.end);
  }
  // A loop declared again after another call has its interrupts taken in closed form again.
  {
    const Program declared_twice = [](volatile std::uint16_t& ticks) {
      ::declare_polling(&ticks, 2000);
      while (ticks < 2000 && (::inportb(kStatusPort) & 0x10) != 0) {
      }
      ::outportb(kLpt, 0x55);
      ::declare_polling(&ticks, 2000);
      while (ticks < 2000) ::inportb(kStatusPort);
    };
    LineBuilder builder;
    builder.idle(3'000).low(100'000);
    EventListSource polled_line = builder.build();
    EventListSource skipped_line = builder.build();
    const Declared polled = run_declared(false, nullptr, declared_twice, &polled_line);
    const Declared skipped = run_declared(true, nullptr, declared_twice, &skipped_line);
    EXPECT_EQ(skipped.end, polled.end);
    EXPECT_LT(skipped.runs, 10);
  }
  // A loop that declares a word the tick handler does not count is stepped to the line's
  // fall, its interrupts taken one by one.
  {
    volatile std::uint16_t other = 0;
    const Program watches_other = [&other](volatile std::uint16_t&) {
      ::declare_polling(&other, 2000);
      while (other < 2000 && (::inportb(kStatusPort) & 0x10) != 0) {
      }
    };
    LineBuilder builder;
    builder.idle(3'000).low(100'000);
    EventListSource polled_line = builder.build();
    EventListSource skipped_line = builder.build();
    const Declared polled = run_declared(false, nullptr, watches_other, &polled_line);
    const Declared skipped = run_declared(true, nullptr, watches_other, &skipped_line);
    EXPECT_EQ(skipped.end, polled.end);
    EXPECT_EQ(skipped.runs, polled.runs);
  }
  // The loop's own calls keep it: a loop that also looks at the break flag at each pass, as the
  // wait after a line fault does, has its interrupts taken in closed form.
  const Program looks_at_break = [](volatile std::uint16_t& ticks) {
    ::declare_polling(&ticks, 2000);
    while (ticks < 2000 && ::break_pressed() == 0) ::inportb(kStatusPort);
  };
  const Declared polled = run_declared(false, nullptr, looks_at_break);
  const Declared skipped = run_declared(true, nullptr, looks_at_break);
  EXPECT_EQ(skipped.end, polled.end);
  EXPECT_LT(skipped.runs, 10);
}

}  // namespace
}  // namespace pc
