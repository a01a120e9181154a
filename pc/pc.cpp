#include "pc/pc.h"

#include <algorithm>

#include "lines/line_source.h"
#include "pc/bios.h"
#include "pc/host_time.h"

namespace pc {
namespace {

constexpr int kTimerIrq = 0;  // IR0 of the 8259

}  // namespace

Pc::Pc(PcConfig config)
    : m_config(config),
      m_status_port(lpt_status_port(config.lpt1_base)),
      m_status_read(RepeatDetector::call(RepeatDetector::Kind::port_read, m_status_port, 0)) {
  m_untimed = true;
  bios_post(*this, config);
  m_untimed = false;
  update_skipping();
}

Pc::~Pc() = default;

// --- The program's door ---

void Pc::told(ProgramCall call, std::uint16_t port, std::uint8_t value) {
  if (m_untimed) {
    m_jump.routine_called(call, port, value);
    return;
  }
  if (call == ProgramCall::dos_service && m_skipper.active()) m_skipper.restart();
  m_jump.program_called(call, call == ProgramCall::port_read && port == m_status_port);
}

std::uint8_t Pc::door_read(std::uint16_t port) {
  told(ProgramCall::port_read, port, 0);
  return access_in_full(port, 0, Direction::read);
}

// --- Ports and the clock ---

Units Pc::access_start() {
  return m_host == nullptr || m_untimed ? m_now : host_now();
}

Units Pc::access_end(Units t) {
  return m_host == nullptr ? t + kPortAccessTime : host_now();
}

Units Pc::host_now() {
  return std::max(m_host->now(), m_now);
}

std::uint8_t Pc::access_in_full(std::uint16_t port, std::uint8_t value, Direction direction) {
  const Units t = access_start();
  const bool write = direction == Direction::write;
  if (write) {
    write_chip(port, value, t);
  } else {
    // A live line is asked on every read of the line for what it has learned since.
    if (port == m_status_port && m_line.waiting_on_source()) line_event(m_line.poll(t));
    settle_line(t);
    value = read_chip(port, t);
  }
  if (m_untimed) {
    // An interrupt routine's, or the BIOS start-up's: it takes no time.
    tell_bus(t, port, value, write);
    return value;
  }
  note(RepeatDetector::call(
      write ? RepeatDetector::Kind::port_write : RepeatDetector::Kind::port_read, port, value));
  tell_bus(t, port, value, write);
  finish_access(t);
  return value;
}

std::uint8_t Pc::read_chip(std::uint16_t port, Units t) {
  switch (chip_at(port, m_config.lpt1_base)) {
    case Chip::pic:
      return m_pic.read(static_cast<std::uint8_t>(port & 1));
    case Chip::pit:
      return m_pit.read(static_cast<std::uint8_t>(port & 3), t);
    case Chip::parallel_port:
      return m_parallel.read(static_cast<std::uint8_t>(port - m_config.lpt1_base));
    case Chip::none:
      break;
  }
  return kOpenBus;
}

void Pc::write_timer(std::uint8_t address, std::uint8_t value, Units t) {
  m_pit.write(address, value, t);
  m_out0_next_rise = m_pit.next_out0_rise(t);
}

void Pc::tell_bus(Units t, std::uint16_t port, std::uint8_t value, bool write) {
  for (BusWatcher* watcher : m_bus_watchers) {
    watcher->accessed(PortAccess{t, port, value, write, m_untimed});
  }
}

[[gnu::always_inline]] inline void Pc::call_routine(ProgramMap::RoutineKind kind,
                                                    InterruptRoutine program) {
  switch (kind) {
    case ProgramMap::RoutineKind::program:
      program();
      break;
    case ProgramMap::RoutineKind::bios_timer:
      bios_timer_interrupt(*this);
      break;
    case ProgramMap::RoutineKind::bios_iret:
      break;
  }
}

[[gnu::always_inline]] inline void Pc::run_interrupt(std::uint8_t vector) {
  const ProgramMap::Routine& found = m_program.routine_for(vector);
  // The routine's kind and entry are copied, since the routine may change the vector table.
  const ProgramMap::RoutineKind kind = found.kind;
  const InterruptRoutine program = found.program;
  m_untimed = true;
  m_quiet_until = kNoQuiet;  // the routine's accesses take no time
  if (m_skipper.active()) m_skipper.restart();
  if (m_jump.watches_routines()) [[unlikely]] {
    const FarPtr counter = m_jump.counter_address();
    m_jump.routine_begins(m_program.word_at(counter.segment, counter.offset), m_pic);
    call_routine(kind, program);
    m_jump.routine_ended(vector, m_pic, get_vector(vector));
  } else {
    call_routine(kind, program);
  }
  m_untimed = false;
}

void Pc::chain_interrupt(FarPtr routine) {
  const ProgramMap::Routine& found = m_program.routine_at(routine);
  call_routine(found.kind, found.program);
}

[[gnu::always_inline]] inline void Pc::take_interrupts() {
  // (No request, no question for the 8259: the routine's end of interrupt leaves none.)
  while (m_out0_next_rise <= m_now) {
    m_out0_next_rise = m_pit.next_out0_rise(m_out0_next_rise);
    m_pic.raise_irq(kTimerIrq);
    while (m_pic.irr() != 0 && m_pic.interrupt_pending()) run_interrupt(m_pic.acknowledge());
  }
  // A request the 8259 held back (masked, or behind one in service) may go in now.
  while (m_pic.irr() != 0 && m_pic.interrupt_pending()) run_interrupt(m_pic.acknowledge());
}

[[gnu::always_inline]] inline void Pc::update_quiet_until() {
  // A live PC reads its clock at every access, and a watched one tells every access: no read
  // is quiet then.
  if (m_untimed || m_in_full) {
    m_quiet_until = kNoQuiet;
    return;
  }
  // A read at t is quiet when no change is in force by t and no interrupt is due by t + 1 us.
  // (With no rise ahead, kNever less an access is as good as never.)
  m_quiet_until =
      std::min({m_line.next_event(), m_out0_next_rise - kPortAccessTime, m_progress.next()});
}

[[gnu::always_inline]] inline void Pc::after_access() {
  // (Most accesses end no repeated pass: nothing to plan.)
  if (m_skipper.active() && m_out0_next_rise > m_now && m_skipper.repeating()) consider_jump();
  take_interrupts();
  update_quiet_until();
  if (m_progress.tell(m_now)) update_quiet_until();
}

void Pc::finish_access(Units t) {
  set_clock(access_end(t));
  after_access();
}

struct Pc::JumpMachine {
  Pc& pc;
  Units now() const { return pc.m_now; }
  void set_clock(Units t) { pc.set_clock(t); }
  Units next_rise() const { return pc.m_out0_next_rise; }
  void set_next_rise(Units t) { pc.m_out0_next_rise = t; }
  Units rise_after(Units rise) const { return pc.m_pit.next_out0_rise(rise); }
  void take_interrupts() { pc.take_interrupts(); }
  Units line_event() const { return pc.m_line.next_event(); }
  Units progress_due() const { return pc.m_progress.next(); }
  bool break_pressed() const { return pc.m_break != 0; }
  const Pic8259& pic() const { return pc.m_pic; }
  FarPtr vector(std::uint8_t number) const { return pc.get_vector(number); }
  volatile std::uint16_t* word(FarPtr at) const {
    return pc.m_program.word_at(at.segment, at.offset);
  }
  void restart_watch() { pc.m_skipper.restart(); }
};

void Pc::note_quiet_read_or_jump(std::uint8_t status) {
  const std::uint64_t call = m_status_read | status;
  // The pass of one read, the common case, jumps from here to the next event: across the
  // interrupts of a declared loop, else up to the first event.
  if (m_skipper.repeats_alone(call) && m_break == 0) [[likely]] {
    const Units start = m_now;
    static_assert(DeclaredJumpMachine<JumpMachine>);
    JumpMachine machine{*this};
    if (m_jump.declared() && m_jump.jump(machine)) {
      m_skipper.jumped_reads((m_now - start) / kPortAccessTime);
      after_access();
      return;
    }
    const Units passes = PollSkipper::reads_before(m_now, m_line.next_event(), m_out0_next_rise);
    if (passes > 0) {
      set_clock(m_now + passes * kPortAccessTime);
      m_skipper.jumped_reads(passes);
      after_access();
      return;
    }
  }
  m_skipper.note(call);
  // Nothing else can be due after a quiet read: only a jump makes work.
  if (m_skipper.repeating()) after_access();
}

// --- Skipping repeated polling ---

void Pc::update_skipping() {
  m_in_full = !m_bus_watchers.empty() || m_host != nullptr;
  m_skipper.set_active(m_config.skip_repeats && !m_in_full &&
                       m_line.timing() != lines::LineTiming::host_clock);
  update_quiet_until();
}

void Pc::consider_jump() {
  if (m_break != 0) return;
  PollSkipper::Bounds bounds;
  bounds.line_change = m_line.next_event();
  bounds.key = std::min(m_keyboard.next_key_time(), m_keys.next_look());
  bounds.irq = m_out0_next_rise;
  const PollSkipper::Jump jump = m_skipper.plan(m_now, bounds, m_pit);
  if (jump.passes == 0) return;
  set_clock(m_now + jump.passes * jump.pass);
  if (jump.replay) {
    // The other chips' registers are set to what they hold already.
    m_skipper.replay_timer(m_now, jump.pass,
                           [this](Units t, std::uint8_t address, bool write, std::uint8_t value) {
                             if (write) {
                               write_timer(address, value, t);
                             } else {
                               m_pit.read(address, t);
                             }
                           });
  }
  m_skipper.jumped(jump);
}

// --- Interrupts ---

FarPtr Pc::get_vector(std::uint8_t vector) const {
  return m_memory.read_far(kIvtSegment, static_cast<std::uint16_t>(vector * 4));
}

void Pc::set_vector(std::uint8_t vector, FarPtr routine) {
  m_memory.write_far(kIvtSegment, static_cast<std::uint16_t>(vector * 4), routine);
  m_program.vector_table_written();
  note(RepeatDetector::call(RepeatDetector::Kind::memory_write,
                            Memory::linear(kIvtSegment, static_cast<std::uint16_t>(vector * 4)),
                            static_cast<std::uint32_t>(routine.segment) << 16 | routine.offset, 4));
}

std::uint16_t Pc::equipment_list() const {
  return m_memory.read_word(kBdaSegment, kBdaEquipment);
}

// --- Memory, with the program's words mapped in ---

std::uint16_t Pc::peek_memory(std::uint16_t segment, std::uint16_t offset) const {
  const std::uint32_t linear = Memory::linear(segment, offset);
  if (volatile std::uint16_t* word = m_program.word_at(segment, offset)) return *word;
  const std::uint8_t low = m_program.read_byte(linear);
  const std::uint8_t high =
      m_program.read_byte(Memory::linear(segment, static_cast<std::uint16_t>(offset + 1)));
  return static_cast<std::uint16_t>(high << 8 | low);
}

void Pc::poke_memory(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  const std::uint32_t linear = Memory::linear(segment, offset);
  note(RepeatDetector::call(RepeatDetector::Kind::memory_write, linear, value, 2));
  if (volatile std::uint16_t* word = m_program.word_at(segment, offset)) {
    *word = value;
    return;
  }
  m_program.write_byte(linear, static_cast<std::uint8_t>(value));
  m_program.write_byte(Memory::linear(segment, static_cast<std::uint16_t>(offset + 1)),
                       static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t Pc::peek_byte(std::uint16_t segment, std::uint16_t offset) const {
  return m_program.read_byte(Memory::linear(segment, offset));
}

void Pc::poke_byte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  m_program.write_byte(Memory::linear(segment, offset), value);
  note(RepeatDetector::call(RepeatDetector::Kind::memory_write, Memory::linear(segment, offset),
                            value, 1));
}

// --- Keyboard ---

bool Pc::kbhit() {
  m_keys.before_test(m_now);
  settle_line(m_now);  // the line's end may schedule a key
  const bool waiting = m_keyboard.has_key(m_now);
  note(RepeatDetector::call(RepeatDetector::Kind::kbhit, 0, waiting ? 1 : 0));
  return waiting;
}

std::uint8_t Pc::getch() {
  settle_line(m_now);
  const std::uint8_t key = m_keyboard.read_key(m_now);
  // A key read changes the keyboard: what the program does next starts anew.
  if (m_skipper.active() && key != 0) m_skipper.restart();
  note(RepeatDetector::call(RepeatDetector::Kind::getch, 0, key));
  return key;
}

// --- The line ---

void Pc::connect_line(lines::LineSource* source) {
  m_keys.line_connected();
  const LineInput::Event event = m_line.connect(source, m_now, m_host.get());
  m_parallel.set_pin13(m_line.initial_level());
  line_event(event);
  update_skipping();
}

std::uint8_t Pc::pin13() const {
  return (m_parallel.status() & ParallelPort::kStatusSelect) != 0 ? 1 : 0;
}

void Pc::settle_line(Units t) {
  if (m_line.next_event() > t) return;
  // Whether anything took effect that may change the program's course: a change of the line,
  // its end or its failure. (A live line's horizon moving on changes nothing the program
  // sees: the watch on its polling goes on.)
  bool moved = false;
  for (;;) {
    while (m_line.next_change() <= t) {
      const Units at = m_line.next_change();
      const std::uint8_t level = m_line.next_level();
      if (level != pin13()) {
        for (LineWatcher* watcher : m_line_watchers) watcher->changed(at, level);
      }
      m_parallel.set_pin13(level);
      line_event(m_line.advance(t));
      moved = true;
    }
    if (!m_line.must_wait(t)) break;
    // A timestamped line not known up to t yet: the read waits for the source. A break
    // while the source has stalled ends the line where it is known.
    const Units known = m_line.next_event();
    // While no declared loop measures a frame, the program has nothing due before a change
    // of the line but what a few milliseconds late changes nothing of (a key looked for, a
    // recording's flush): the read waits for a stretch of the line at once, and the PC's
    // clock catches up with it after, exact as ever.
    m_line.wait(t, m_jump.declared() ? t : t + LineInput::kIdleAhead);
    moved = line_event(m_line.poll(t)) || moved;
    if (m_break != 0 && m_line.next_event() == known) {
      line_event(m_line.stop());
      moved = true;
    }
  }
  if (moved && m_skipper.active()) m_skipper.restart();
  update_quiet_until();
}

bool Pc::line_event(LineInput::Event event) {
  switch (event) {
    case LineInput::Event::none:
      return false;
    case LineInput::Event::ended:
      m_keys.line_ended(m_line.end());
      for (LineWatcher* watcher : m_line_watchers) watcher->ended(m_line.end());
      return true;
    case LineInput::Event::failed:
      request_break();
      return true;
  }
  return true;
}

// --- Live capture and watchers ---

void Pc::hold_ended_line_by(lines::HostClock& clock) {
  m_line.hold_ended_by(&clock);
}

void Pc::run_on_host_clock(lines::HostClock& clock) {
  m_host = std::make_unique<HostTime>(clock, m_now);
  update_skipping();
}

void Pc::watch_bus(BusWatcher* watcher) {
  m_bus_watchers.push_back(watcher);
  update_skipping();
}

void Pc::unwatch_bus(BusWatcher* watcher) {
  m_bus_watchers.erase(std::remove(m_bus_watchers.begin(), m_bus_watchers.end(), watcher),
                       m_bus_watchers.end());
  update_skipping();
}

void Pc::watch_line(LineWatcher* watcher) {
  m_line_watchers.push_back(watcher);
}

void Pc::unwatch_line(LineWatcher* watcher) {
  m_line_watchers.erase(std::remove(m_line_watchers.begin(), m_line_watchers.end(), watcher),
                        m_line_watchers.end());
}

void Pc::watch_progress(ProgressWatcher* watcher, Units every) {
  m_progress.watch(watcher, every, m_now);
  update_quiet_until();
}

void Pc::unwatch_progress(ProgressWatcher* watcher) {
  m_progress.unwatch(watcher);
  update_quiet_until();
}

}  // namespace pc
