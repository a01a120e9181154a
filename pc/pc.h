// The emulated PC: the bus and the clock, and the one place where the chips are wired.
//
// Time is exact and advances only at I/O port accesses: an access made when the clock reads
// t acts at t (a read of the parallel port's status gives the line level in force at t) and
// leaves the clock at t + 1 us; on the host clock it acts at the host's time and leaves the
// clock at the host's time when it is over. The timer interrupts that fell due by then are
// taken next, one routine call each, before the program goes on. Interrupt routines and the
// BIOS's start-up take no time, nor do memory, DOS and BIOS services or the keyboard.
//
// Wiring:
//   8253 counter 0 OUT  ->  8259 IR0, the timer interrupt: each rise of OUT0 is an edge on
//                           IR0; the vector the 8259 gives (08h) names a routine in the
//                           vector table in memory
//   parallel port pin 13  <-  the line (LineInput), following a line source
//   keyboard  <-  the key feed (scripted keys, typed keys, a key after the line's end)
// Which chip answers at which port: io_map.h.
//
// The PC's other jobs are collaborators of their own: the program map (the program's
// routines and words placed in memory), the line input, the key feed, the poll skipper
// (jumps over polling passes that repeat) and the progress pacer. Watchers of the bus, of
// pin 13, of the program and of the progress (pc/watchers.h: a port log, a recorder of the
// line, the live gap monitor, the event stream, a progress bar) are told what happens.
//
// Glossary of the PC's terms, for maintainers (the program's own names: decode/protocol.h):
//   unit            the clock's step, 1/59 659 000 000 s: a whole number of them makes both a
//                   microsecond and a period of the 8253's input clock (pc/units.h)
//   access          one IN or OUT of the program's; it takes 1 us of emulated time
//   access in full  an access made the whole way: the line settled, the bus's watchers told,
//                   the poll skipper shown it, the clock moved on, what fell due then done
//   quiet read      a read of the line's status port before the next event: only the clock
//                   moves (the fast path of in())
//   routine         an interrupt routine, the program's or the BIOS's, which a vector names;
//                   it runs untimed: its accesses take no time
//   rise            a rising edge of the 8253's OUT0: the timer interrupt's request on IR0
//   tick handler    the program's timer interrupt routine (NEW_08H): it counts the tick
//                   counter up, adds its step to its sum of 8253 clocks, and passes the
//                   interrupt on to the BIOS's routine when that sum wraps (the pass-on)
//   door            Pc::called, which every call of the program's passes first
//   pass            one turn of a polling loop, as the calls it makes
//   poll skipper    the watch that compares the latest pass with the one before and, when
//                   they repeat exactly, jumps the clock over whole passes (the jump)
//   declaration     what a polling loop (declare_polling) or the tick handler
//                   (declare_tick_routine) says of itself, so that the PC may jump further
//   declared jump   the jump from interrupt to interrupt across a declared loop
//                   (pc/declared_polling.h); the landing is where the clock stands after the
//                   read during which an interrupt falls due
//   closed form     a run of the tick handler's interrupts taken at once, its counter, sum,
//                   clock and next rise moved as stepping them would; only while the
//                   handler has just been seen doing what it declared (it behaved)
//   horizon         the latest time up to which a timestamped line's source has handed out
//                   every change; the PC never reads past it
//   replay, live    a line in emulated time alone (a recording, the handset); a line whose
//                   source runs on the host's clock: timestamped (its changes stamped, the
//                   PC bounded by the horizon) or host-clocked (the PC on the host's clock)
//   pacer           the progress pacer: tells each progress watcher the time at its period
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include "hw/dos.h"
#include "pc/declared_jump.h"
#include "pc/io_map.h"
#include "pc/key_feed.h"
#include "pc/keyboard.h"
#include "pc/line_input.h"
#include "pc/memory.h"
#include "pc/parallel_port.h"
#include "pc/pic_8259.h"
#include "pc/pit_8253.h"
#include "pc/poll_skipper.h"
#include "pc/program_call.h"
#include "pc/program_map.h"
#include "pc/progress_pacer.h"
#include "pc/units.h"
#include "pc/watchers.h"

namespace lines {
class HostClock;
class LineSource;
}  // namespace lines

namespace pc {

struct GivenTable;
class HostTime;

struct PcConfig {
  std::uint8_t printer_ports = 1;                           // 0..3, equipment word bits 14-15
  std::uint16_t lpt1_base = port(Port::lpt1_base_default);  // BDA 0040:0008, and its registers
  bool skip_repeats = false;  // jump the clock over polling passes that repeat
  // A key table for the program in place of its built-in codes (not owned: it outlives the
  // PC); null: none.
  const GivenTable* key_table = nullptr;
};

class Pc {
 public:
  static constexpr Units kPortAccessTime = pc::kPortAccessTime;

  explicit Pc(PcConfig config = {});
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // --- The program's door ---
  // Every call the program makes into the machine (a service of hw/dos.h) is shown here
  // first, before the service is done: pc/hardware_calls.cpp and pc/dos_calls.cpp reach the PC
  // through this and nothing else (a read through program_in(), below, which shows it here). While
  // an interrupt routine runs, the call is counted for the watch on the tick handler, which decides
  // whether the handler's interrupts may be taken in closed form; otherwise a polling loop's
  // declaration is withdrawn by any call but the loop's own reads, and a DOS service makes the poll
  // skipper start its watch anew. What each kind of call is to these watches is said once
  // (DeclaredJump::routine_called, DeclaredJump::program_called). `port` and `value` are those of a
  // port access.
  template <ProgramCall kCall>
  void called(std::uint16_t port = 0, std::uint8_t value = 0) {
    // The calls made most (the tick handler's, the idle pass's) are told here, inline, only
    // what told() would make of them, so that they cost next to nothing and the program's
    // own code is not swollen by the door; reads come through program_in().
    static_assert(kCall != ProgramCall::port_read, "reads come through program_in()");
    if constexpr (kCall == ProgramCall::port_write || kCall == ProgramCall::memory_read ||
                  kCall == ProgramCall::memory_write) {
      // The tick handler's own calls, at every interrupt: counted for its watch.
      if (m_untimed) {
        m_jump.routine_called(kCall, port, value);
        return;
      }
    }
    // Outside routines a call can only end a declaration in force, but a DOS service also
    // starts the poll skipper's watch anew.
    if (kCall == ProgramCall::dos_service || m_untimed || m_jump.declared()) [[unlikely]] {
      told(kCall, port, value);
    }
  }

  // --- The bus: the services of hw/dos.h ---
  //
  // The fast path. Three things the program does most are done here, inline, rather than as
  // an access in full (access_in_full, which settles the line, tells the bus's watchers,
  // shows the call to the poll skipper, moves the clock on and does what fell due by then):
  //   - The quiet read: the program polls the line's status port while nothing falls due.
  //     It changes nothing but the clock, since no change of the line is in force by the
  //     time it acts, no timer interrupt falls due by its end, and the progress pacer has
  //     nothing to report. While the skipper is active the read is shown to it as well; a
  //     read that may repeat the one before goes to note_quiet_read_or_jump, which jumps from
  //     there.
  //   - The untimed write: an interrupt routine's port write (an end of interrupt, mostly)
  //     takes no time and nothing follows from it, so it goes straight to its chip.
  //   - The window word: a peek or poke of the word the last one found (the tick counter, in
  //     the tick handler) goes straight to that word.
  // Three fields steer it, each with one keeper:
  //   - m_quiet_until is the one deadline: a status read before it is quiet. It is kNoQuiet
  //     (never) whenever no read may be quiet: in an interrupt routine or the BIOS start-up,
  //     or while every access is made in full. update_quiet_until, the one place that knows
  //     the next event, sets it after every access in full and every change of what lies
  //     ahead (the line, the timer, the pacer, the watchers); run_interrupt clears it as a
  //     routine begins.
  //   - m_untimed is set in an interrupt routine and in the BIOS start-up (by run_interrupt
  //     and the constructor). Its pokes of the window word take the untimed way, and so do
  //     its port writes unless m_in_full is set.
  //   - m_in_full is set while the bus is watched or the clock is the host's: then every
  //     access is made in full (update_skipping sets it at each change of watchers or clock).
  // The skipper's active() (set by update_skipping) and fresh() choose only what a quiet read
  // shows it.
  std::uint8_t in(std::uint16_t port) {
    if (port == m_status_port && m_now < m_quiet_until) return quiet_read();
    return access_in_full(port, 0, Direction::read);
  }
  // hw/dos.h's inportb: in() through the program's door. A quiet read is a polling loop's
  // read of the line outside any routine (no read is quiet in one), of which the door has
  // nothing to tell: it is made at once, and every other read is shown to the door first.
  // (So the polling's read stays as small as in(), to be inlined into the program's loops.)
  std::uint8_t program_in(std::uint16_t port) {
    if (port == m_status_port && m_now < m_quiet_until) [[likely]]
      return quiet_read();
    return door_read(port);
  }
  void out(std::uint16_t port, std::uint8_t value) {
    if (m_untimed && !m_in_full) {
      write_chip(port, value, m_now);
      return;
    }
    access_in_full(port, value, Direction::write);
  }
  std::uint8_t in(Port at) { return in(port(at)); }
  void out(Port at, std::uint8_t value) { out(port(at), value); }
  FarPtr get_vector(std::uint8_t vector) const;
  void set_vector(std::uint8_t vector, FarPtr routine);
  FarPtr routine_address(InterruptRoutine routine) { return m_program.routine_address(routine); }
  // From an interrupt routine: its interrupt goes on to the routine at `routine`.
  void chain_interrupt(FarPtr routine);
  FarPtr far_address(volatile void* object) { return m_program.far_address(object); }
  std::uint16_t equipment_list() const;
  std::uint16_t peek(std::uint16_t segment, std::uint16_t offset) const {
    // The word the last peek or poke found (an interrupt routine's counter) is read at once.
    if (ProgramMap::far_key(segment, offset) == m_program.window_key()) {
      return *m_program.window();
    }
    return peek_memory(segment, offset);
  }
  void poke(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    if (m_untimed && ProgramMap::far_key(segment, offset) == m_program.window_key()) {
      *m_program.window() = value;
      return;
    }
    poke_memory(segment, offset, value);
  }
  std::uint8_t peek_byte(std::uint16_t segment, std::uint16_t offset) const;
  void poke_byte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
  bool kbhit();
  std::uint8_t getch();
  bool break_pressed() const { return m_break != 0; }
  // hw/dos.h's declare_polling: what the polling loop that follows watches.
  void declare_polling(const volatile std::uint16_t* counter, std::uint32_t count) {
    if (m_skipper.active() && m_jump.declare_polling(counter, count)) m_skipper.restart();
  }
  // hw/dos.h's declare_tick_routine: what the tick handler does at every interrupt.
  void declare_tick_routine(FarPtr counter, volatile std::uint16_t* sum, std::uint16_t step) {
    m_jump.declare_tick_routine(counter, sum, step);
  }
  // Async-signal-safe: sets a flag only. break_pressed() reads 1 from then on.
  void request_break() { m_break = 1; }

  // --- The clock ---
  Units now() const { return m_now; }
  // From now on the clock is the host's (not owned): each port access acts at the host's
  // time and the timer interrupts that fell due by then are taken after it; a live line's
  // stamps count from the same origin. Call before connect_line.
  void run_on_host_clock(lines::HostClock& clock);
  // A timestamped line, when it ends, holds its last level as this clock (not owned) runs on:
  // the PC keeps time with the host from the end on instead of running ahead. Call before
  // connect_line.
  void hold_ended_line_by(lines::HostClock& clock);

  // --- What the PC is connected to ---
  // What pin 13 follows (not owned). Null: nothing connected, the pin floats high.
  void connect_line(lines::LineSource* source);
  const LineInput& line() const { return m_line; }
  KeyFeed& keys() { return m_keys; }
  void watch_bus(BusWatcher* watcher);
  void unwatch_bus(BusWatcher* watcher);
  void watch_line(LineWatcher* watcher);
  void unwatch_line(LineWatcher* watcher);
  // `watcher` (not owned) is told the time every `every` of emulated time, apart from any
  // other watcher of the progress (pc/progress_pacer.h), until unwatch_progress.
  void watch_progress(ProgressWatcher* watcher, Units every);
  void unwatch_progress(ProgressWatcher* watcher);
  const SkipStats& skip_stats() const { return m_skipper.stats(); }
  // `watcher` (not owned; null: none) is told of the program's frames and its end.
  void watch_program(ProgramWatcher* watcher) { m_program_watcher = watcher; }
  ProgramWatcher* program_watcher() const { return m_program_watcher; }

  // --- Inspection ---
  const PcConfig& config() const { return m_config; }
  const Pit8253& pit() const { return m_pit; }
  const Pic8259& pic() const { return m_pic; }
  const Memory& memory() const { return m_memory; }
  const Keyboard& keyboard() const { return m_keyboard; }
  // The printer-side pins other than 13 (which follows the line) may be set here.
  ParallelPort& parallel_port() { return m_parallel; }

 private:
  static constexpr Units kNoQuiet = INT64_MIN;

  // The one place the clock moves.
  void set_clock(Units t) { m_now = t; }
  // What the declared loop's jump sees of the PC (declared_jump.h).
  struct JumpMachine;
  // The door's whole work for a call (see called()).
  [[gnu::noinline]] void told(ProgramCall call, std::uint16_t port, std::uint8_t value);
  // A read that is not quiet, through the door.
  [[gnu::noinline]] std::uint8_t door_read(std::uint16_t port);
  // The quiet read: only the clock moves, and the poll skipper is shown it.
  std::uint8_t quiet_read() {
    const std::uint8_t status = m_parallel.status();
    set_clock(m_now + kPortAccessTime);
    if (m_skipper.active()) {
      // The first call the skipper sees needs no comparing: it is noted here.
      if (m_skipper.fresh()) {
        m_skipper.note(m_status_read | status);
      } else {
        note_quiet_read_or_jump(status);
      }
    }
    return status;
  }

  // Where an access made now acts, and where the clock is when one made at t is over.
  Units access_start();
  Units access_end(Units t);
  // The host's time, never before the clock's.
  Units host_now();

  // Every access but those of the fast path: the port read, or written with `value`.
  enum class Direction : bool { read, write };
  [[gnu::noinline]] std::uint8_t access_in_full(std::uint16_t port, std::uint8_t value,
                                                Direction direction);
  // The chip at `port` reads or is written at t.
  std::uint8_t read_chip(std::uint16_t port, Units t);
  // The 8253 written, and the wire from its OUT0 told the next rise.
  [[gnu::noinline]] void write_timer(std::uint8_t address, std::uint8_t value, Units t);
  void write_chip(std::uint16_t port, std::uint8_t value, Units t) {
    switch (chip_at(port, m_config.lpt1_base)) {
      case Chip::pic:
        m_pic.write(static_cast<std::uint8_t>(port & 1), value);
        return;
      case Chip::pit:
        write_timer(static_cast<std::uint8_t>(port & 3), value, t);
        return;
      case Chip::parallel_port:
        m_parallel.write(static_cast<std::uint8_t>(port - m_config.lpt1_base), value);
        return;
      case Chip::none:
        return;
    }
  }
  // After an access at t: the clock moves past it, then what falls due is done.
  void finish_access(Units t);
  void after_access();
  [[gnu::noinline]] void consider_jump();
  // A quiet read while the skipper watches, past its first call: jumped from when it repeats
  // the read before, else noted.
  [[gnu::noinline]] void note_quiet_read_or_jump(std::uint8_t status);
  // A call, as the poll skipper compares them, shown to it (outside interrupt routines).
  void note(std::uint64_t call) {
    if (m_skipper.active() && !m_untimed) m_skipper.note(call);
  }

  // The timer interrupt wire, OUT0 -> IR0: rises passed on up to now, and the requests the
  // 8259 lets in taken.
  void take_interrupts();
  void run_interrupt(std::uint8_t vector);
  void call_routine(ProgramMap::RoutineKind kind, InterruptRoutine program);
  // The one place that knows the next event: recomputes m_quiet_until.
  void update_quiet_until();
  void update_skipping();

  // Pin 13: the line's changes up to t.
  void settle_line(Units t);
  // What became of the line done; true when anything did.
  bool line_event(LineInput::Event event);
  std::uint8_t pin13() const;

  [[gnu::noinline]] std::uint16_t peek_memory(std::uint16_t segment, std::uint16_t offset) const;
  [[gnu::noinline]] void poke_memory(std::uint16_t segment, std::uint16_t offset,
                                     std::uint16_t value);
  void tell_bus(Units t, std::uint16_t port, std::uint8_t value, bool write);

  PcConfig m_config;
  std::uint16_t m_status_port;
  std::uint64_t m_status_read;  // a read of it as the skipper sees calls, the value left out
  Units m_now = 0;
  // The fast path's three (see in()).
  Units m_quiet_until = kNoQuiet;  // before it a status read is quiet; kNoQuiet: never
  bool m_untimed = false;          // in an interrupt routine, or the BIOS start-up
  bool m_in_full = false;          // every access in full: the bus watched, or on the host clock
  volatile std::sig_atomic_t m_break = 0;
  std::unique_ptr<HostTime> m_host;  // the host clock, on it

  Pit8253 m_pit;
  Pic8259 m_pic;
  ParallelPort m_parallel;
  Keyboard m_keyboard;
  Memory m_memory;
  // The wire from counter 0's OUT to IR0: the next rise not yet passed on.
  Units m_out0_next_rise = kNever;

  ProgramMap m_program{m_memory};
  LineInput m_line;
  KeyFeed m_keys{m_keyboard};
  PollSkipper m_skipper;
  ProgressPacer m_progress;
  std::vector<BusWatcher*> m_bus_watchers;
  std::vector<LineWatcher*> m_line_watchers;
  ProgramWatcher* m_program_watcher = nullptr;
  DeclaredJump m_jump;
};

// Where hw/dos.h's hardware calls go. Null: none, and a call then aborts.
void install_pc(Pc* pc);
Pc& current_pc();
// The PC installed, or null.
Pc* installed_pc();

}  // namespace pc
