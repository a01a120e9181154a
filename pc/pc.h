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
// (jumps over polling passes that repeat) and the progress pacer. Watchers of the bus and of
// pin 13 (a port log, a recorder of the line, the live gap monitor) are told what happens.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include "hw/dos.h"
#include "lines/host_clock.h"
#include "lines/line_source.h"
#include "pc/declared_jump.h"
#include "pc/given_table.h"
#include "pc/host_time.h"
#include "pc/io_map.h"
#include "pc/key_feed.h"
#include "pc/keyboard.h"
#include "pc/line_input.h"
#include "pc/memory.h"
#include "pc/parallel_port.h"
#include "pc/pic_8259.h"
#include "pc/pit_8253.h"
#include "pc/poll_skipper.h"
#include "pc/program_map.h"
#include "pc/progress_pacer.h"
#include "pc/units.h"

namespace pc {

struct PcConfig {
  std::uint8_t printer_ports = 1;                           // 0..3, equipment word bits 14-15
  std::uint16_t lpt1_base = port(Port::lpt1_base_default);  // BDA 0040:0008, and its registers
  bool skip_repeats = false;  // jump the clock over polling passes that repeat
  // A key table for the program in place of its built-in codes (not owned: it outlives the
  // PC); null: none.
  const GivenTable* key_table = nullptr;
};

// One I/O port access, as the bus's watchers are told it.
struct PortAccess {
  Units time = 0;  // when it acted
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  bool write = false;
  bool interrupt = false;  // made by an interrupt routine (or the BIOS start-up)
  bool operator==(const PortAccess&) const = default;
};

// Told every port access, after it acted. While one watches, every access is made in full:
// none is made quietly and no polling is jumped over.
class BusWatcher {
 public:
  virtual ~BusWatcher() = default;
  virtual void accessed(const PortAccess& access) = 0;
};

// Told what the program says of its reception, its frames and its end (hw/dos.h's
// reception_started, frame_ended and reception_ended), with the time it says it at.
class ProgramWatcher {
 public:
  virtual ~ProgramWatcher() = default;
  // The start-up is done and reception begins.
  virtual void reception_started(Units) {}
  // `ending` a FrameEnding; the frame's `count` runs in ticks.
  virtual void frame_ended(Units at, std::uint8_t ending, const std::uint16_t* runs,
                           std::uint8_t count) = 0;
  // `ending` a ReceptionEnding.
  virtual void reception_ended(Units at, std::uint8_t ending) = 0;
};

// Told every change of pin 13, at the time it took effect, and of the line's end (its
// source has no more changes: the pin keeps its level).
class LineWatcher {
 public:
  virtual ~LineWatcher() = default;
  virtual void changed(Units at, std::uint8_t level) = 0;
  virtual void ended(Units /*at*/) {}
};

class Pc {
 public:
  static constexpr Units kPortAccessTime = PollSkipper::kPortAccessTime;

  explicit Pc(PcConfig config = {});
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // --- The bus: the services of hw/dos.h ---
  //
  // The fast path. Three things the program does most are done here, inline, and not as an
  // access in full (access_in_full: the line settled, the watchers told, the
  // skipper shown the call, the clock moved on and what fell due done):
  //   - the quiet read: the program polling the line's status port while nothing falls due.
  //     It changes nothing but the clock: no change of the line is in force by the time it
  //     acts, no timer interrupt falls due by its end, the progress pacer has nothing to
  //     report. While the skipper is active the read is shown to it as well; one that may
  //     repeat the read before goes to note_quiet_read_or_jump, which jumps from there.
  //   - the untimed write: an interrupt routine's port write (an end of interrupt, mostly)
  //     takes no time and nothing follows from it: it goes straight to its chip, counted for
  //     the watch on the tick handler (declared_jump.h).
  //   - the window word: peek and poke of the word the last one found (the tick counter, in
  //     the tick handler) go straight to it; an interrupt routine's poke is counted too.
  // Three fields steer it, each with one keeper:
  //   - m_quiet_until, the one deadline: a status read before it is quiet. kNoQuiet (never)
  //     whenever no read may be: in an interrupt routine or the BIOS start-up, or with every
  //     access in full. update_quiet_until, the one place that knows the next event, sets it
  //     after every access in full and every change of what lies ahead (the line, the timer,
  //     the pacer, the watchers); run_interrupt clears it as a routine begins.
  //   - m_untimed: in an interrupt routine or the BIOS start-up (run_interrupt, the
  //     constructor); its pokes of the window word take the untimed way, and its writes
  //     too unless m_in_full.
  //   - m_in_full: the bus is watched or the clock is the host's, so every access is made in
  //     full (update_skipping, at each change of watchers or clock).
  // The skipper's active() (set by update_skipping) and fresh() choose only what a quiet read
  // shows it; the jump's counters are what the untimed way records, not what steers it.
  std::uint8_t in(std::uint16_t port) {
    if (port == m_status_port && m_now < m_quiet_until) {
      const std::uint8_t status = m_parallel.status();
      set_clock(m_now + kPortAccessTime);
      if (m_skipper.active()) {
        // The first call the skipper sees needs no comparing: noted here.
        if (m_skipper.fresh()) {
          m_skipper.note(m_status_read | status);
        } else {
          note_quiet_read_or_jump(status);
        }
      }
      return status;
    }
    return access_in_full(port, 0, Direction::read);
  }
  void out(std::uint16_t port, std::uint8_t value) {
    if (m_untimed && !m_in_full) {
      m_jump.routine_wrote_port(port, value);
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
      m_jump.routine_wrote_memory();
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
  // The program has called a DOS service (the console, the file, the allocation).
  void dos_called() {
    if (m_skipper.active()) m_skipper.restart();
    m_jump.withdraw();
  }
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
  // `watcher` (not owned; null: none) is told the time every `every` of emulated time.
  void watch_progress(ProgressWatcher* watcher, Units every);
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

  // Where an access made now acts, and where the clock is when one made at t is over.
  Units access_start() { return m_host == nullptr || m_untimed ? m_now : host_now(); }
  Units access_end(Units t) { return m_host == nullptr ? t + kPortAccessTime : host_now(); }
  Units host_now() { return std::max(m_host->now(), m_now); }  // never back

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
  void note(std::uint64_t call) {
    if (m_skipper.active() && !m_untimed) {
      m_skipper.note(call);
      if (call >> 32 != m_status_read >> 32) m_jump.withdraw();
    }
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
