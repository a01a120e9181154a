// The emulated PC: the chips wired together, the clock, and the interrupt dispatch.
//
// Time is exact and advances only at I/O port accesses: an access made when the clock reads
// t acts at t (a read of the parallel-port status gives the line level in force at t) and
// leaves the clock at t + 1 us. The timer interrupts that fell due by then are taken next,
// one routine call each, before the program goes on; interrupt routines and the BIOS's
// start-up take no time, nor do memory, DOS and BIOS services or the keyboard.
//
// Wiring: counter 0's OUT (8253) rises into IR0 of the 8259, whose vector (08h) names a
// routine in the vector table in memory; the parallel port's pin 13 follows the line source;
// the keyboard holds the scripted keys. Ports: 20h-21h the 8259, 40h-43h the 8253, LPT1 base
// + 0..2 the parallel port; every other port reads FFh and ignores writes.
//
// Skipping repeated polling (PcConfig::skip_repeats): when the program's latest calls into the
// machine (port accesses with their values, keyboard tests, memory writes) are two copies of
// one pass, and the chips are as they were a pass before, or only later by a pass (the 8253
// reloaded in every pass; that takes a third copy to see), the clock jumps over whole passes
// up to the next event: a change of the line, a key falling due, a timer interrupt. The jump
// lands where polling would be at the same point of the same pass, with the same interrupts
// taken after it. An interrupt, a change of the line, a key read and a DOS service call start
// the watch again; a break, the port log and the host clock stop jumps. It relies on the
// program's own state repeating with its calls: the program keeps no count of its passes of
// its own (a loop that polls n times runs longer).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/dos.h"
#include "pc/host_clock.h"
#include "pc/keyboard.h"
#include "pc/line_source.h"
#include "pc/memory.h"
#include "pc/parallel_port.h"
#include "pc/pic_8259.h"
#include "pc/pit_8253.h"
#include "pc/repeat_detector.h"
#include "pc/units.h"

namespace pc {

struct PcConfig {
  std::uint8_t printer_ports = 1;   // 0..3, equipment word bits 14-15
  std::uint16_t lpt1_base = 0x378;  // BDA 0040:0008, and where the parallel port answers
  bool skip_repeats = false;        // jump the clock over polling passes that repeat
};

// What skipping repeated polling has done.
struct SkipStats {
  std::uint64_t jumps = 0;
  std::uint64_t passes = 0;  // passes jumped over
  Units time = 0;            // emulated time jumped over
};

// Told the emulated time every so often, for a display of progress.
class ProgressWatcher {
 public:
  virtual ~ProgressWatcher() = default;
  virtual void progressed(Units now) = 0;
};

// Told every change of pin 13, at the time it took effect.
class LineWatcher {
 public:
  virtual ~LineWatcher() = default;
  virtual void changed(Units at, std::uint8_t level) = 0;
};

// A frame of live capture whose reads of the line were further apart than one tick.
struct GapFrame {
  int frame = 0;    // 1 for the first frame
  Units start = 0;  // its first read
  Units gap = 0;    // the longest time between two of its reads
};

// Changes of the line that no read saw: they came and went within a gap between two reads.
struct HiddenChanges {
  Units at = 0;   // the read after the gap
  Units gap = 0;  // since the read before
  int changes = 0;
};

// One I/O port access, as logged for tests.
struct PortAccess {
  Units time = 0;  // when it acted
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  bool write = false;
  bool interrupt = false;  // made by an interrupt routine (or the BIOS start-up)
  bool operator==(const PortAccess&) const = default;
};

class Pc {
 public:
  // What one I/O port access takes.
  static constexpr Units kPortAccessTime = microseconds(1);
  // Where the program's interrupt routines get their addresses, 16 bytes apart from 0100h.
  static constexpr std::uint16_t kCodeSegment = 0x0800;
  // Where far_address maps the program's data words, 2 bytes apart from offset 0.
  static constexpr std::uint16_t kDataSegment = 0x1000;
  static constexpr int kMaxRoutines = 64;
  static constexpr int kMaxDataWords = 64;

  explicit Pc(PcConfig config = {});
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // What pin 13 follows; not owned. Null: nothing connected, the pin floats high.
  void connect_line(LineSource* source);
  // A key waiting for kbhit from `at` on.
  void press_key(Units at, std::uint8_t key);
  // A key at the end of the line source + `delay`, if the source ends without an error.
  void press_key_after_line_end(Units delay, std::uint8_t key);
  // Async-signal-safe: sets a flag only. break_pressed() reads 1 from then on.
  void request_break() { m_break = 1; }

  Units now() const { return m_now; }
  bool line_failed() const { return m_line_failed; }
  const std::string& line_error() const { return m_line_error; }
  bool line_ended() const { return m_line_ended; }
  Units line_end() const { return m_line_end; }

  // The services of hw/dos.h.
  std::uint8_t in(std::uint16_t port) {
    // The program's polling of the line: nothing to do but read the status and move the clock
    // while no line change and no interrupt falls due.
    if (port == m_status_port) {
      if (m_now < m_quiet_until) {
        m_now = clock_after_access(m_now);
        if (m_skip_active) return quiet_read_skipping(m_parallel.status());
        return m_parallel.status();
      }
      if (m_skip_active && !m_untimed) return read_status_skipping();
    }
    return in_slow(port);
  }
  void out(std::uint16_t port, std::uint8_t value) {
    // An interrupt routine's end of interrupt goes straight to the 8259.
    if (m_untimed && (port >> 1) == (kPicPort >> 1) && !m_logging) {
      if (port == kPicPort && value == kNonSpecificEoi) {
        m_pic.non_specific_eoi();
      } else {
        m_pic.write(static_cast<std::uint8_t>(port & 1), value);
      }
      return;
    }
    out_port(port, value);
  }
  FarPtr get_vector(std::uint8_t vector) const;
  void set_vector(std::uint8_t vector, FarPtr routine);
  FarPtr routine_address(InterruptRoutine routine);
  std::uint16_t equipment_list() const;
  std::uint16_t peek(std::uint16_t segment, std::uint16_t offset) const {
    // The word the last peek or poke found (an interrupt routine's counter) is read at once.
    if (Memory::linear(segment, offset) == m_window_linear) return *m_window;
    return peek_memory(segment, offset);
  }
  void poke(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    if (m_untimed && Memory::linear(segment, offset) == m_window_linear) {
      *m_window = value;
      return;
    }
    poke_memory(segment, offset, value);
  }
  std::uint8_t peek_byte(std::uint16_t segment, std::uint16_t offset) const;
  void poke_byte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
  FarPtr far_address(volatile void* object);
  bool kbhit();
  std::uint8_t getch();
  bool break_pressed() const { return m_break != 0; }

  // --- Live capture ---
  // From now on the clock is `clock` (not owned): each port access acts at the time the clock
  // reads then, the timer interrupts that fell due by then are taken after it, and a live
  // line's CLOCK_MONOTONIC stamps count from the same origin. Call before connect_line.
  void run_on_host_clock(HostClock* clock);
  bool on_host_clock() const { return m_host_clock != nullptr; }
  // Keys typed meanwhile, asked at every kbhit (not owned; null: none).
  void connect_keys(KeyInput* keys) { m_keys = keys; }
  // Told every change of pin 13 from now on (not owned; null: nobody).
  void watch_line(LineWatcher* watcher) { m_watcher = watcher; }
  // On the host clock: a frame runs from the first read of the line that finds pin 13 low
  // while counter 0 runs faster than the BIOS's rate, to the next programming of counter 0.
  // Its gap is the longest time between two reads of the line, from the read before its
  // first one; longer than one period of counter 0, the frame is in gap_frames().
  int frames() const { return m_frames; }
  const std::vector<GapFrame>& gap_frames() const { return m_gap_frames; }
  // On the host clock: the reads of the line before which changes came and went unseen.
  const std::vector<HiddenChanges>& hidden_changes() const { return m_hidden; }

  // --- Skipping repeated polling ---
  bool skipping() const { return m_skip_active; }
  const SkipStats& skip_stats() const { return m_skip_stats; }
  // `watcher` (not owned; null: none) is told the time after the first access at or after
  // each multiple of `every` of emulated time (once, however many a jump passes).
  void watch_progress(ProgressWatcher* watcher, Units every);

  // For tests: the chips, the memory, and a log of the port accesses.
  const Pit8253& pit() const { return m_pit; }
  const Pic8259& pic() const { return m_pic; }
  const Memory& memory() const { return m_memory; }
  const Keyboard& keyboard() const { return m_keyboard; }
  // The printer-side pins other than 13 (which follows the line) may be set here.
  ParallelPort& parallel_port() { return m_parallel; }
  void log_ports(bool on);
  const std::vector<PortAccess>& port_log() const { return m_log; }
  void clear_port_log() { m_log.clear(); }

 private:
  enum class RoutineKind : std::uint8_t { program, bios_timer, bios_iret };
  struct Routine {
    std::uint32_t linear;
    FarPtr address;
    RoutineKind kind;
    InterruptRoutine program;
  };

  // The one place the clock moves: a port access made at t leaves it here.
  static constexpr Units clock_after_access(Units t) { return t + kPortAccessTime; }

  // Out of line, so that the program's polling inlines only the quick cases.
  [[gnu::noinline]] std::uint8_t in_slow(std::uint16_t port);
  [[gnu::noinline]] void out_port(std::uint16_t port, std::uint8_t value);
  static constexpr std::uint16_t kPicPort = 0x20;  // 20h-21h
  static constexpr std::uint8_t kNonSpecificEoi = 0x20;
  static constexpr int kTimerIrq = 0;
  std::uint8_t read_port(std::uint16_t port, Units t);
  void write_port(std::uint16_t port, std::uint8_t value, Units t);
  void log_access(Units t, std::uint16_t port, std::uint8_t value, bool write);
  // After an access at t: the clock moves, then the interrupts due are taken.
  void finish_access(Units t);
  // The timer interrupts due by now, and any request the 8259 held back and now lets in.
  void take_interrupts() {
    while (m_next_irq <= m_now) {
      m_next_irq = m_pit.next_out0_rise(m_next_irq);
      m_pic.raise_irq(kTimerIrq);
      run_pending_interrupts();
    }
    if (m_pic.irr() != 0) run_pending_interrupts();
  }
  void run_pending_interrupts() {
    for (int vector = m_pic.acknowledge_pending(); vector >= 0;
         vector = m_pic.acknowledge_pending()) {
      run_interrupt(static_cast<std::uint8_t>(vector));
    }
  }
  void run_interrupt(std::uint8_t vector);
  void find_routine(std::uint8_t vector);
  // The one place that knows the next event: recomputes m_quiet_until.
  void update_next_event();

  // The line: changes up to `t` applied to pin 13, one change looked ahead.
  void settle_line(Units t);
  void fetch_line_change(Units learned_at);
  void end_line(Units at);
  void fail_line(Units from);

  // Live capture.
  Units host_now();
  Units line_time(std::uint64_t stamp) const;
  void track_line_read(Units t);
  static constexpr std::uint8_t kStatusPin13 = 0x10;  // status bit 4, not inverted
  std::uint8_t pin13_level() const { return (m_parallel.status() & kStatusPin13) != 0 ? 1 : 0; }
  void end_frame();

  std::uint8_t read_data_byte(std::uint32_t linear) const;
  void write_data_byte(std::uint32_t linear, std::uint8_t value);
  int data_word_index(std::uint32_t linear) const;
  [[gnu::noinline]] std::uint16_t peek_memory(std::uint16_t segment, std::uint16_t offset) const;
  [[gnu::noinline]] void poke_memory(std::uint16_t segment, std::uint16_t offset,
                                     std::uint16_t value);
  // The program's word at `linear` when it is one, aligned, to read or write whole; else null.
  volatile std::uint16_t* aligned_data_word(std::uint32_t linear) const;

  // Skipping repeated polling (pc_skip.cpp).
  struct ChipSnapshot {
    Pit8253 pit;
    Pic8259 pic;
    Units next_irq = kNever;
    std::uint32_t calls = 0;  // the detector's count when taken
    int period = 0;
  };
  void note_call(std::uint64_t call) {
    if (m_skip_active && !m_untimed) m_repeats.note(call);
  }
  void update_skipping();
  void restart_repeats();
  // After a timed access that left no interrupt due: the jump, if the latest calls repeat.
  void skip_repeats();
  // A timed read of the line's status port while skipping: the common pass of one read is
  // seen and jumped over here.
  [[gnu::noinline]] std::uint8_t read_status_skipping();
  // A quiet read while skipping: the first after a restart is noted here, a second one may
  // be jumped over.
  std::uint8_t quiet_read_skipping(std::uint8_t status) {
    const std::uint64_t call =
        RepeatDetector::call(RepeatDetector::Kind::port_read, m_status_port, status);
    if (m_repeats.count() != 0) return read_repeated(call, status);
    m_repeats.note_first(call);
    return status;
  }
  [[gnu::noinline]] std::uint8_t read_repeated(std::uint64_t call, std::uint8_t status);
  [[gnu::noinline]] void note_read(std::uint64_t call);
  bool jump_passes(Units pass, int accesses, bool keyboard, std::uint8_t delayed);
  bool jump_reads();
  bool chips_repeat(Units period, std::uint8_t& delayed) const;
  void report_progress();

  static constexpr Units kNoQuiet = INT64_MIN;

  PcConfig m_config;
  std::uint16_t m_status_port;
  Units m_now = 0;
  // Before this time a status read changes nothing but the clock (kNoQuiet: never).
  Units m_quiet_until = kNoQuiet;
  Units m_next_irq = kNever;  // the next rise of counter 0's OUT not yet taken
  bool m_untimed = false;     // in an interrupt routine, or the BIOS start-up
  volatile std::sig_atomic_t m_break = 0;

  Pit8253 m_pit;
  Pic8259 m_pic;
  ParallelPort m_parallel;
  Keyboard m_keyboard;
  Memory m_memory;

  std::vector<Routine> m_routines;
  // The routine the last interrupt ran, its vector, and the vector table's writes then.
  Routine m_routine{};
  int m_routine_vector = -1;
  std::uint32_t m_table_writes = 0;
  std::uint32_t m_routine_table_writes = 0;
  std::vector<volatile void*> m_data_words;  // word i at kDataSegment:2*i
  // The data word peek or poke found last (the tick counter, in an interrupt routine).
  mutable std::uint32_t m_window_linear = UINT32_MAX;
  mutable volatile std::uint16_t* m_window = nullptr;

  LineSource* m_line = nullptr;
  TimeBase m_line_base;
  Units m_next_line_change = kNever;
  std::uint8_t m_next_line_level = 1;
  Units m_last_line_change = 0;
  bool m_line_failed = false;
  bool m_line_ended = false;
  Units m_line_end = kNever;
  std::string m_line_error;
  bool m_end_key_set = false;
  Units m_end_key_delay = 0;
  std::uint8_t m_end_key = 0;

  bool m_logging = false;
  std::vector<PortAccess> m_log;

  // Skipping repeated polling.
  bool m_skip_active = false;
  RepeatDetector m_repeats;
  ChipSnapshot m_snapshot;
  bool m_snapshot_taken = false;
  std::uint64_t m_dos_calls = 0;  // DOS service calls when the watch began
  SkipStats m_skip_stats;
  ProgressWatcher* m_progress = nullptr;
  Units m_progress_every = 0;
  Units m_next_progress = kNever;

  // Live capture.
  HostClock* m_host_clock = nullptr;
  std::uint64_t m_origin_ns = 0;  // the host clock's reading at m_origin
  Units m_origin = 0;
  bool m_line_live = false;
  KeyInput* m_keys = nullptr;
  LineWatcher* m_watcher = nullptr;
  int m_frames = 0;
  bool m_in_frame = false;
  Units m_frame_start = 0;
  Units m_frame_tick = 0;
  Units m_frame_gap = 0;
  Units m_last_read = 0;
  std::vector<GapFrame> m_gap_frames;
  int m_flips = 0;  // level changes of pin 13 since the last read of the line
  std::uint8_t m_last_read_level = 1;
  std::vector<HiddenChanges> m_hidden;
};

// Where hw/dos.h's hardware calls go. Null: none, and a call then aborts.
void install_pc(Pc* pc);
Pc& current_pc();

}  // namespace pc
