#include "pc/pc.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "pc/bios.h"

namespace pc {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the program's data words are read byte by byte in PC order");

constexpr std::uint16_t kPicFirst = 0x20;
constexpr std::uint16_t kPicLast = 0x21;
constexpr std::uint16_t kPitFirst = 0x40;
constexpr std::uint16_t kPitLast = 0x43;
constexpr std::uint8_t kOpenBus = 0xFF;
constexpr std::uint16_t kFirstRoutineOffset = 0x0100;
constexpr std::uint16_t kRoutineSpacing = 0x10;
constexpr std::uint32_t kVectorTableBytes = 256 * 4;
constexpr std::uint32_t kDataBase = static_cast<std::uint32_t>(Pc::kDataSegment) * 16;

// A program bug the PC cannot go on from: says what, and where, and stops.
[[noreturn]] void fault(const char* what, FarPtr address) {
  std::fprintf(stderr, "pc: %s %04X:%04X\n", what, address.segment, address.offset);
  std::abort();
}

}  // namespace

Pc::Pc(PcConfig config)
    : m_config(config), m_status_port(static_cast<std::uint16_t>(config.lpt1_base + 1)) {
  m_routines.push_back(Routine{Memory::linear(kBiosTimerRoutine.segment, kBiosTimerRoutine.offset),
                               kBiosTimerRoutine, RoutineKind::bios_timer, nullptr});
  m_routines.push_back(Routine{Memory::linear(kBiosIretRoutine.segment, kBiosIretRoutine.offset),
                               kBiosIretRoutine, RoutineKind::bios_iret, nullptr});
  m_untimed = true;
  bios_post(*this, config);
  m_untimed = false;
  update_skipping();
}

// --- Ports and the clock ---

std::uint8_t Pc::in_slow(std::uint16_t port) {
  if (m_host_clock != nullptr && !m_untimed) m_now = host_now();
  const Units t = m_now;
  // A live line is asked on every read of the line for what it has learned since.
  if (m_line_live && port == m_status_port && m_next_line_change == kNever && m_line != nullptr) {
    fetch_line_change(t);
  }
  settle_line(t);
  const std::uint8_t value = read_port(port, t);
  note_call(RepeatDetector::call(RepeatDetector::Kind::port_read, port, value));
  if (m_host_clock != nullptr && port == m_status_port && !m_untimed) track_line_read(t);
  log_access(t, port, value, false);
  if (!m_untimed) finish_access(t);
  return value;
}

void Pc::out_port(std::uint16_t port, std::uint8_t value) {
  if (m_untimed) {
    // An interrupt routine's, or the BIOS start-up's: no time.
    write_port(port, value, m_now);
    log_access(m_now, port, value, true);
    return;
  }
  if (m_host_clock != nullptr && !m_untimed) m_now = host_now();
  const Units t = m_now;
  write_port(port, value, t);
  note_call(RepeatDetector::call(RepeatDetector::Kind::port_write, port, value));
  log_access(t, port, value, true);
  if (!m_untimed) finish_access(t);
}

std::uint8_t Pc::read_port(std::uint16_t port, Units t) {
  if (port >= kPicFirst && port <= kPicLast) return m_pic.read(static_cast<std::uint8_t>(port & 1));
  if (port >= kPitFirst && port <= kPitLast) {
    return m_pit.read(static_cast<std::uint8_t>(port - kPitFirst), t);
  }
  const std::uint16_t register_offset = static_cast<std::uint16_t>(port - m_config.lpt1_base);
  if (register_offset < ParallelPort::kRegisters) {
    return m_parallel.read(static_cast<std::uint8_t>(register_offset));
  }
  return kOpenBus;
}

void Pc::write_port(std::uint16_t port, std::uint8_t value, Units t) {
  if (port >= kPicFirst && port <= kPicLast) {
    m_pic.write(static_cast<std::uint8_t>(port & 1), value);
    return;
  }
  if (port >= kPitFirst && port <= kPitLast) {
    m_pit.write(static_cast<std::uint8_t>(port - kPitFirst), value, t);
    m_next_irq = m_pit.next_out0_rise(t);
    if (port == kPitFirst || port == kPitLast) end_frame();
    return;
  }
  const std::uint16_t register_offset = static_cast<std::uint16_t>(port - m_config.lpt1_base);
  if (register_offset < ParallelPort::kRegisters) {
    m_parallel.write(static_cast<std::uint8_t>(register_offset), value);
  }
}

void Pc::log_access(Units t, std::uint16_t port, std::uint8_t value, bool write) {
  if (m_logging) m_log.push_back(PortAccess{t, port, value, write, m_untimed});
}

void Pc::log_ports(bool on) {
  m_logging = on;
  update_skipping();
}

void Pc::finish_access(Units t) {
  m_now = m_host_clock != nullptr ? host_now() : clock_after_access(t);
  if (m_skip_active && m_next_irq > m_now) skip_repeats();
  take_interrupts();
  update_next_event();
  if (m_now >= m_next_progress) report_progress();
}

void Pc::update_next_event() {
  // A live PC reads its clock at every access: no read is known to be quiet in advance.
  if (m_untimed || m_logging || m_host_clock != nullptr) {
    m_quiet_until = kNoQuiet;
    return;
  }
  // A read at t is quiet when no change is in force by t and no interrupt is due by t + 1 us.
  const Units irq_limit = m_next_irq == kNever ? kNever : m_next_irq - kPortAccessTime;
  m_quiet_until = std::min({m_next_line_change, irq_limit, m_next_progress});
}

// --- Interrupts ---

void Pc::find_routine(std::uint8_t vector) {
  const FarPtr address = get_vector(vector);
  const std::uint32_t linear = Memory::linear(address.segment, address.offset);
  std::size_t found = 0;
  while (found < m_routines.size() && m_routines[found].linear != linear) ++found;
  if (found == m_routines.size()) {
    char what[96];
    std::snprintf(what, sizeof what,
                  "interrupt %02Xh: its vector names no routine from routine_address:", vector);
    fault(what, address);
  }
  m_routine = m_routines[found];
  m_routine_vector = vector;
  m_routine_table_writes = m_table_writes;
}

void Pc::run_interrupt(std::uint8_t vector) {
  // The vector table is read again only when it was written since.
  if (vector != m_routine_vector || m_table_writes != m_routine_table_writes) find_routine(vector);
  const Routine routine = m_routine;  // a copy: the routine may change the table
  m_untimed = true;
  m_quiet_until = kNoQuiet;  // the routine's accesses take no time
  if (m_skip_active) restart_repeats();
  switch (routine.kind) {
    case RoutineKind::program:
      routine.program();
      break;
    case RoutineKind::bios_timer:
      bios_timer_interrupt(*this);
      break;
    case RoutineKind::bios_iret:
      break;
  }
  m_untimed = false;
}

FarPtr Pc::get_vector(std::uint8_t vector) const {
  return m_memory.read_far(kIvtSegment, static_cast<std::uint16_t>(vector * 4));
}

void Pc::set_vector(std::uint8_t vector, FarPtr routine) {
  m_memory.write_far(kIvtSegment, static_cast<std::uint16_t>(vector * 4), routine);
  ++m_table_writes;
  note_call(
      RepeatDetector::call(RepeatDetector::Kind::memory_write,
                           Memory::linear(kIvtSegment, static_cast<std::uint16_t>(vector * 4)),
                           static_cast<std::uint32_t>(routine.segment) << 16 | routine.offset, 4));
}

FarPtr Pc::routine_address(InterruptRoutine routine) {
  int programs = 0;
  for (const Routine& known : m_routines) {
    if (known.kind != RoutineKind::program) continue;
    if (known.program == routine) return known.address;
    ++programs;
  }
  if (programs >= kMaxRoutines)
    fault("too many interrupt routines; the last at", m_routines.back().address);
  FarPtr address;
  address.segment = kCodeSegment;
  address.offset = static_cast<std::uint16_t>(kFirstRoutineOffset + programs * kRoutineSpacing);
  m_routines.push_back(Routine{Memory::linear(address.segment, address.offset), address,
                               RoutineKind::program, routine});
  return address;
}

std::uint16_t Pc::equipment_list() const {
  return m_memory.read_word(kBdaSegment, kBdaEquipment);
}

// --- Memory, with the program's data words mapped in ---

int Pc::data_word_index(std::uint32_t linear) const {
  const std::uint32_t relative = linear - kDataBase;
  if (relative >= m_data_words.size() * 2) return -1;
  return static_cast<int>(relative / 2);
}

std::uint8_t Pc::read_data_byte(std::uint32_t linear) const {
  const int index = data_word_index(linear);
  if (index < 0) return m_memory.read_byte(linear);
  return static_cast<volatile std::uint8_t*>(m_data_words[index])[(linear - kDataBase) & 1];
}

void Pc::write_data_byte(std::uint32_t linear, std::uint8_t value) {
  const int index = data_word_index(linear);
  if (index < 0) {
    m_memory.write_byte(linear, value);
    if (linear < kVectorTableBytes) ++m_table_writes;
    return;
  }
  static_cast<volatile std::uint8_t*>(m_data_words[index])[(linear - kDataBase) & 1] = value;
}

volatile std::uint16_t* Pc::aligned_data_word(std::uint32_t linear) const {
  if (linear == m_window_linear) return m_window;
  const int index = data_word_index(linear);
  if (index >= 0 && ((linear - kDataBase) & 1) == 0 &&
      (reinterpret_cast<std::uintptr_t>(m_data_words[index]) & 1) == 0) {
    m_window_linear = linear;
    m_window = static_cast<volatile std::uint16_t*>(m_data_words[index]);
    return m_window;
  }
  return nullptr;
}

std::uint16_t Pc::peek_memory(std::uint16_t segment, std::uint16_t offset) const {
  const std::uint32_t linear = Memory::linear(segment, offset);
  if (volatile std::uint16_t* word = aligned_data_word(linear)) return *word;
  const std::uint8_t low = read_data_byte(linear);
  const std::uint8_t high =
      read_data_byte(Memory::linear(segment, static_cast<std::uint16_t>(offset + 1)));
  return static_cast<std::uint16_t>(high << 8 | low);
}

void Pc::poke_memory(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  const std::uint32_t linear = Memory::linear(segment, offset);
  note_call(RepeatDetector::call(RepeatDetector::Kind::memory_write, linear, value, 2));
  if (volatile std::uint16_t* word = aligned_data_word(linear)) {
    *word = value;
    return;
  }
  write_data_byte(linear, static_cast<std::uint8_t>(value));
  write_data_byte(Memory::linear(segment, static_cast<std::uint16_t>(offset + 1)),
                  static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t Pc::peek_byte(std::uint16_t segment, std::uint16_t offset) const {
  return read_data_byte(Memory::linear(segment, offset));
}

void Pc::poke_byte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  write_data_byte(Memory::linear(segment, offset), value);
  note_call(RepeatDetector::call(RepeatDetector::Kind::memory_write,
                                 Memory::linear(segment, offset), value, 1));
}

FarPtr Pc::far_address(volatile void* object) {
  std::size_t index = 0;
  while (index < m_data_words.size() && m_data_words[index] != object) ++index;
  FarPtr address;
  address.segment = kDataSegment;
  address.offset = static_cast<std::uint16_t>(index * 2);
  if (index == m_data_words.size()) {
    if (index >= static_cast<std::size_t>(kMaxDataWords)) fault("too many data words at", address);
    m_data_words.push_back(object);
  }
  return address;
}

// --- Keyboard and break ---

void Pc::press_key(Units at, std::uint8_t key) {
  m_keyboard.press(at, key);
}

void Pc::press_key_after_line_end(Units delay, std::uint8_t key) {
  m_end_key_set = true;
  m_end_key_delay = delay;
  m_end_key = key;
  if (m_line_ended && !m_line_failed) m_keyboard.press(m_line_end + delay, key);
}

bool Pc::kbhit() {
  if (m_keys != nullptr && !m_keyboard.has_key(m_now)) {
    const int key = m_keys->read_byte();
    if (key >= 0) m_keyboard.press(m_now, static_cast<std::uint8_t>(key));
  }
  settle_line(m_now);  // the line's end may schedule a key
  const bool waiting = m_keyboard.has_key(m_now);
  note_call(RepeatDetector::call(RepeatDetector::Kind::kbhit, 0, waiting ? 1 : 0));
  return waiting;
}

std::uint8_t Pc::getch() {
  settle_line(m_now);
  const std::uint8_t key = m_keyboard.read_key(m_now);
  // A key read changes the keyboard: what the program does next starts anew.
  if (m_skip_active && key != 0) restart_repeats();
  note_call(RepeatDetector::call(RepeatDetector::Kind::getch, 0, key));
  return key;
}

// --- The line ---

void Pc::connect_line(LineSource* source) {
  m_line = source;
  m_line_live = source != nullptr && source->live();
  m_next_line_change = kNever;
  m_last_line_change = m_now;
  m_line_failed = false;
  m_line_ended = false;
  m_line_end = kNever;
  m_line_error.clear();
  m_parallel.set_pin13(1);
  if (source != nullptr) {
    m_line_base = source->time_base();
    m_parallel.set_pin13(source->initial_level());
    fetch_line_change(m_now);
    // An error before the first change leaves the line idle at once.
    if (m_line_failed) {
      m_parallel.set_pin13(1);
      m_next_line_change = kNever;
    }
  }
  update_skipping();
}

void Pc::settle_line(Units t) {
  if (m_next_line_change > t) return;
  while (m_next_line_change <= t) {
    if (m_next_line_level != pin13_level()) {
      ++m_flips;
      if (m_watcher != nullptr) m_watcher->changed(m_next_line_change, m_next_line_level);
    }
    m_parallel.set_pin13(m_next_line_level);
    m_last_line_change = m_next_line_change;
    fetch_line_change(t);
  }
  if (m_skip_active) restart_repeats();
  update_next_event();
}

void Pc::fetch_line_change(Units learned_at) {
  m_next_line_change = kNever;
  if (m_line == nullptr) return;
  LineEvent event;
  switch (m_line->next(event)) {
    case LineStatus::change:
      m_next_line_change = std::max(line_time(event.time), m_last_line_change);
      m_next_line_level = event.level != 0 ? 1 : 0;
      return;
    case LineStatus::pending:
      // Nothing known yet: a live source is asked again at the next read of the line; a
      // recording that says so has ended with its last change.
      if (m_line_live) return;
      end_line(m_last_line_change);
      return;
    case LineStatus::end:
      end_line(std::max(line_time(event.time), m_last_line_change));
      return;
    case LineStatus::error:
      // The read in progress still sees the last level; the ones after it see idle.
      fail_line(learned_at + 1);
      return;
  }
}

void Pc::end_line(Units at) {
  m_line = nullptr;
  m_line_ended = true;
  m_line_end = at;
  if (m_end_key_set) m_keyboard.press(at + m_end_key_delay, m_end_key);
}

void Pc::fail_line(Units from) {
  m_line_error = m_line->error();
  m_line = nullptr;
  m_line_failed = true;
  m_next_line_change = from;
  m_next_line_level = 1;
  request_break();
}

// --- Live capture ---

void Pc::run_on_host_clock(HostClock* clock) {
  m_host_clock = clock;
  if (clock != nullptr) {
    m_origin = m_now;
    m_origin_ns = clock->monotonic_ns();
  }
  update_skipping();
}

Units Pc::host_now() {
  const std::uint64_t ns = m_host_clock->monotonic_ns();
  const Units now = ns <= m_origin_ns ? m_origin : m_origin + units_from_ns(ns - m_origin_ns);
  return std::max(now, m_now);  // the clock never goes back, even if a test's clock does
}

Units Pc::line_time(std::uint64_t stamp) const {
  if (!m_line_live) return to_units(stamp, m_line_base);
  // CLOCK_MONOTONIC ns, as the host clock's: a change before the origin is in force at once.
  if (stamp <= m_origin_ns) return m_origin;
  return m_origin + to_units(stamp - m_origin_ns, m_line_base);
}

void Pc::track_line_read(Units t) {
  const Units since_last = t - m_last_read;
  m_last_read = t;
  const std::uint8_t level = pin13_level();
  const int hidden = m_flips - (level != m_last_read_level ? 1 : 0);
  if (hidden > 0) m_hidden.push_back(HiddenChanges{t, since_last, hidden});
  m_flips = 0;
  m_last_read_level = level;
  if (m_in_frame) {
    m_frame_gap = std::max(m_frame_gap, since_last);
    return;
  }
  const std::uint32_t divisor = m_pit.divisor(0);
  if (level != 0 || divisor == 0 || divisor >= 65536) return;
  m_in_frame = true;
  ++m_frames;
  m_frame_start = t;
  m_frame_tick = static_cast<Units>(divisor) * kUnitsPerPitClock;
  // The read before is where the first run might have begun: a gap there counts too.
  m_frame_gap = since_last;
}

void Pc::end_frame() {
  if (!m_in_frame) return;
  m_in_frame = false;
  if (m_frame_gap > m_frame_tick)
    m_gap_frames.push_back(GapFrame{m_frames, m_frame_start, m_frame_gap});
}

}  // namespace pc
