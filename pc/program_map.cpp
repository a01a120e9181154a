/*
 * Keeps two growing tables, one of interrupt routines and one of data words, and turns far
 * addresses into entries of them and back. Addresses handed out by routine_address may be stored
 * in the vector table, which find_routine reads back from memory to pick the routine for an
 * interrupt. Byte accesses go to a mapped word's own storage when they fall on one, else to the
 * memory, and those that land in the vector table make the next routine lookup start afresh.
 */
#include "pc/program_map.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "pc/bios.h"

namespace pc {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the program's data words are read byte by byte in PC order");

constexpr std::uint16_t kFirstRoutineOffset = 0x0100;
constexpr std::uint16_t kRoutineSpacing = 0x10;
constexpr std::uint32_t kDataBase = static_cast<std::uint32_t>(ProgramMap::kDataSegment) * 16;
constexpr std::uint32_t kVectorTableBytes = 256 * 4;

// A program bug the PC cannot go on from: says what, and where, and stops.
[[noreturn]] void fault(const char* what, FarPtr address) {
  std::fprintf(stderr, "pc: %s %04X:%04X\n", what, address.segment, address.offset);
  std::abort();
}

}  // namespace

ProgramMap::ProgramMap(Memory& memory) : m_memory(memory) {
  // The BIOS entries go in first and are not counted in m_programs, so they use up none of the
  // program's address slots.
  m_routines.push_back(Routine{Memory::linear(kBiosTimerRoutine.segment, kBiosTimerRoutine.offset),
                               kBiosTimerRoutine, RoutineKind::bios_timer, nullptr});
  m_routines.push_back(Routine{Memory::linear(kBiosIretRoutine.segment, kBiosIretRoutine.offset),
                               kBiosIretRoutine, RoutineKind::bios_iret, nullptr});
}

FarPtr ProgramMap::routine_address(InterruptRoutine routine) {
  for (const Routine& known : m_routines) {
    // The kind is tested too, since the BIOS entries hold a null program pointer.
    if (known.kind == RoutineKind::program && known.program == routine) return known.address;
  }
  if (m_programs >= kMaxRoutines) {
    fault("too many interrupt routines; the last at", m_routines.back().address);
  }
  FarPtr address;
  address.segment = kCodeSegment;
  address.offset = static_cast<std::uint16_t>(kFirstRoutineOffset + m_programs * kRoutineSpacing);
  ++m_programs;
  m_routines.push_back(Routine{Memory::linear(address.segment, address.offset), address,
                               RoutineKind::program, routine});
  return address;
}

const ProgramMap::Routine& ProgramMap::routine_at(FarPtr address) const {
  // Linear addresses are compared, so another spelling of the same place matches: 0810:0000 finds
  // the routine at 0800:0100, both being 08100h.
  const std::uint32_t linear = Memory::linear(address.segment, address.offset);
  for (const Routine& known : m_routines) {
    if (known.linear == linear) return known;
  }
  fault("an interrupt passed on to an address that names no routine from routine_address:",
        address);
}

void ProgramMap::find_routine(std::uint8_t vector) {
  const FarPtr address = m_memory.read_far(kIvtSegment, static_cast<std::uint16_t>(vector * 4));
  const std::uint32_t linear = Memory::linear(address.segment, address.offset);
  std::size_t found = 0;
  while (found < m_routines.size() && m_routines[found].linear != linear) ++found;
  if (found == m_routines.size()) {
    char what[96];
    std::snprintf(what, sizeof what,
                  "interrupt %02Xh: its vector names no routine from routine_address:", vector);
    fault(what, address);
  }
  // A copy, not a pointer into m_routines, which may move its entries when a routine is added.
  m_found = m_routines[found];
  m_found_vector = vector;
  m_found_writes = m_table_writes;
}

FarPtr ProgramMap::far_address(volatile void* object) {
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

int ProgramMap::data_word_index(std::uint32_t linear) const {
  // Unsigned on purpose: an address below the segment wraps to a huge value and fails the one
  // range test. Linear 10005h gives 5, so word 2, its high byte.
  const std::uint32_t relative = linear - kDataBase;
  if (relative >= m_data_words.size() * 2) return -1;
  return static_cast<int>(relative / 2);
}

volatile std::uint16_t* ProgramMap::word_at(std::uint16_t segment, std::uint16_t offset) const {
  const std::uint32_t key = far_key(segment, offset);
  if (key == m_window_key) return m_window;
  const std::uint32_t linear = Memory::linear(segment, offset);
  const int index = data_word_index(linear);
  // An odd address, or a variable at an odd native address, cannot be accessed whole and gives
  // null. A miss is not remembered, as far_address may map the word later.
  if (index >= 0 && ((linear - kDataBase) & 1) == 0 &&
      (reinterpret_cast<std::uintptr_t>(m_data_words[index]) & 1) == 0) {
    m_window_key = key;
    m_window = static_cast<volatile std::uint16_t*>(m_data_words[index]);
    return m_window;
  }
  return nullptr;
}

std::uint8_t ProgramMap::read_byte(std::uint32_t linear) const {
  const int index = data_word_index(linear);
  if (index < 0) return m_memory.read_byte(linear);
  return static_cast<volatile std::uint8_t*>(m_data_words[index])[(linear - kDataBase) & 1];
}

void ProgramMap::write_byte(std::uint32_t linear, std::uint8_t value) {
  const int index = data_word_index(linear);
  if (index < 0) {
    m_memory.write_byte(linear, value);
    // Without this, routine_for would go on returning the routine found before the vector changed.
    if (linear < kVectorTableBytes) vector_table_written();
    return;
  }
  static_cast<volatile std::uint8_t*>(m_data_words[index])[(linear - kDataBase) & 1] = value;
}

}  // namespace pc
