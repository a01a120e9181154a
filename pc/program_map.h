// Where the program's own routines and words sit in the PC's memory.
//
// The program runs natively, so its interrupt routines and its data have no real-mode
// addresses of their own. Each routine the program names (routine_address) gets a far
// address in a code segment, 16 bytes apart from 0800:0100, and the vector table may point
// there; the BIOS's routines sit in its ROM. Each word of the program's data it asks the far
// address of (far_address) is mapped into a data segment, 2 bytes apart from 1000:0000, so
// that peeks and pokes there read and write the program's variable itself.
#pragma once

#include <cstdint>
#include <vector>

#include "hw/dos.h"
#include "pc/memory.h"

namespace pc {

class ProgramMap {
 public:
  static constexpr std::uint16_t kCodeSegment = 0x0800;
  static constexpr std::uint16_t kDataSegment = 0x1000;
  static constexpr int kMaxRoutines = 64;
  static constexpr int kMaxDataWords = 64;

  enum class RoutineKind : std::uint8_t { program, bios_timer, bios_iret };
  struct Routine {
    std::uint32_t linear;
    FarPtr address;
    RoutineKind kind;
    InterruptRoutine program;  // for RoutineKind::program
  };

  explicit ProgramMap(Memory& memory);

  // The far address of a routine of the program's (the same one each time it is asked).
  FarPtr routine_address(InterruptRoutine routine);
  // The routine that `vector` names in the vector table; a program bug stops the PC when it
  // names none. Looked up again only when the table has been written since.
  // The routine at a far address (as a handler that passes its interrupt on finds it); a
  // program bug stops the PC when there is none.
  const Routine& routine_at(FarPtr address) const;
  const Routine& routine_for(std::uint8_t vector) {
    if (vector != m_found_vector || m_table_writes != m_found_writes) find_routine(vector);
    return m_found;
  }
  // The vector table has been written.
  void vector_table_written() { ++m_table_writes; }

  // The far address of a word of the program's data.
  FarPtr far_address(volatile void* object);
  // The program's word at segment:offset when it is one, aligned, to read or write whole;
  // else null.
  volatile std::uint16_t* word_at(std::uint16_t segment, std::uint16_t offset) const;
  // A byte of the program's data at `linear`, or of the memory where there is none.
  std::uint8_t read_byte(std::uint32_t linear) const;
  void write_byte(std::uint32_t linear, std::uint8_t value);

  // The word peek or poke found last (the tick counter, in an interrupt routine), by the far
  // address it was found at: asked first, since the tick handler reads and writes it on
  // every timer interrupt.
  static constexpr std::uint32_t far_key(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<std::uint32_t>(segment) << 16 | offset;
  }
  std::uint32_t window_key() const { return m_window_key; }
  volatile std::uint16_t* window() const { return m_window; }

 private:
  int data_word_index(std::uint32_t linear) const;
  void find_routine(std::uint8_t vector);

  Memory& m_memory;
  std::vector<Routine> m_routines;
  int m_programs = 0;
  std::uint32_t m_table_writes = 0;
  // The routine found last, its vector, and the table's writes then.
  Routine m_found{};
  int m_found_vector = -1;
  std::uint32_t m_found_writes = 0;
  std::vector<volatile void*> m_data_words;         // word i at kDataSegment:2*i
  mutable std::uint32_t m_window_key = UINT32_MAX;  // no far address: FFFF:FFFF is odd
  mutable volatile std::uint16_t* m_window = nullptr;
};

}  // namespace pc
