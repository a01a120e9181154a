// The real-mode memory: 1 MiB addressed as segment * 16 + offset. The A20 line is off, so
// addresses past FFFFFh wrap to the bottom, as on an 8086; a word at offset FFFFh takes its
// high byte from offset 0 of the same segment.
//
// Landmarks: the interrupt vector table at 0000:0000 (vector n's offset and segment at
// 0000:n*4), the BIOS data area at 0040:0000, the BIOS ROM at F000:0000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "hw/dos.h"

namespace pc {

constexpr std::uint16_t kIvtSegment = 0x0000;
constexpr std::uint16_t kBdaSegment = 0x0040;
constexpr std::uint16_t kBiosSegment = 0xF000;

// The BIOS data area at 0040:0000, as far as the PC fills it in.
struct [[gnu::packed]] BiosDataArea {
  // 40:00
  std::uint16_t com_ports[4];
  std::uint16_t lpt_ports[3];
  std::uint16_t ebda_segment;
  // 40:10
  std::uint16_t equipment_list;
  std::uint8_t post_status;
  std::uint16_t memory_size_kb;
  std::uint8_t reserved_15[2];
  std::uint8_t keyboard_flags[2];
  std::uint8_t alt_keypad;
  std::uint16_t keyboard_head;
  std::uint16_t keyboard_tail;
  // 40:1E
  std::uint8_t keyboard_buffer[32];
  std::uint8_t floppy_recalibrate;
  std::uint8_t floppy_motor_status;
  // 40:40
  std::uint8_t floppy_motor_count;
  std::uint8_t floppy_last_status;
  std::uint8_t floppy_controller_status[7];
  std::uint8_t video_mode;
  std::uint16_t video_columns;
  std::uint16_t video_page_size;
  std::uint16_t video_page_start;
  // 40:50
  std::uint16_t cursor_position[8];
  // 40:60
  std::uint16_t cursor_type;
  std::uint8_t video_page;
  std::uint16_t crtc_port;
  std::uint8_t crt_mode_control;
  std::uint8_t crt_palette;
  std::uint8_t reset_vector[4];
  std::uint8_t last_interrupt;
  // 40:6C
  std::uint32_t timer_ticks;
  // 40:70
  std::uint8_t timer_rollover;
  std::uint8_t break_flag;
};

static_assert(offsetof(BiosDataArea, lpt_ports) == 0x08);
static_assert(offsetof(BiosDataArea, equipment_list) == 0x10);
static_assert(offsetof(BiosDataArea, memory_size_kb) == 0x13);
static_assert(offsetof(BiosDataArea, keyboard_buffer) == 0x1E);
static_assert(offsetof(BiosDataArea, floppy_motor_count) == 0x40);
static_assert(offsetof(BiosDataArea, video_mode) == 0x49);
static_assert(offsetof(BiosDataArea, cursor_position) == 0x50);
static_assert(offsetof(BiosDataArea, cursor_type) == 0x60);
static_assert(offsetof(BiosDataArea, timer_ticks) == 0x6C);
static_assert(offsetof(BiosDataArea, timer_rollover) == 0x70);
static_assert(offsetof(BiosDataArea, break_flag) == 0x71);

// Offsets of the BIOS data area fields used here (segment kBdaSegment).
constexpr std::uint16_t kBdaLpt1 = offsetof(BiosDataArea, lpt_ports);
constexpr std::uint16_t kBdaEquipment = offsetof(BiosDataArea, equipment_list);
constexpr std::uint16_t kBdaMemorySize = offsetof(BiosDataArea, memory_size_kb);
constexpr std::uint16_t kBdaTimerTicks = offsetof(BiosDataArea, timer_ticks);
constexpr std::uint16_t kBdaTimerRollover = offsetof(BiosDataArea, timer_rollover);

class Memory {
 public:
  static constexpr std::uint32_t kSize = 1u << 20;

  // Zeroed as the system hands out fresh pages (calloc): only the pages a run touches (the
  // vector table, the BIOS's data, what the program keeps there) cost a fault and their
  // zeroing, not the whole megabyte at every start.
  Memory() : m_bytes(static_cast<std::uint8_t*>(std::calloc(kSize, 1))) {
    if (m_bytes == nullptr) throw std::bad_alloc();
  }

  static std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return (static_cast<std::uint32_t>(segment) * 16 + offset) & (kSize - 1);
  }

  std::uint8_t read_byte(std::uint32_t address) const { return m_bytes[address & (kSize - 1)]; }
  void write_byte(std::uint32_t address, std::uint8_t value) {
    m_bytes[address & (kSize - 1)] = value;
  }

  std::uint16_t read_word(std::uint16_t segment, std::uint16_t offset) const {
    const std::uint32_t address = linear(segment, offset);
    if (offset == 0xFFFF || address == kSize - 1) return read_word_wrapping(segment, offset);
    return static_cast<std::uint16_t>(m_bytes[address + 1] << 8 | m_bytes[address]);
  }
  void write_word(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    const std::uint32_t address = linear(segment, offset);
    if (offset == 0xFFFF || address == kSize - 1)
      return write_word_wrapping(segment, offset, value);
    m_bytes[address] = static_cast<std::uint8_t>(value);
    m_bytes[address + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // A far pointer as stored: offset word, then segment word.
  FarPtr read_far(std::uint16_t segment, std::uint16_t offset) const {
    FarPtr value;
    value.offset = read_word(segment, offset);
    value.segment = read_word(segment, static_cast<std::uint16_t>(offset + 2));
    return value;
  }
  void write_far(std::uint16_t segment, std::uint16_t offset, FarPtr value) {
    write_word(segment, offset, value.offset);
    write_word(segment, static_cast<std::uint16_t>(offset + 2), value.segment);
  }

 private:
  std::uint16_t read_word_wrapping(std::uint16_t segment, std::uint16_t offset) const;
  void write_word_wrapping(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);

  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t[], Free> m_bytes;
};

}  // namespace pc
