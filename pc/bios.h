// The BIOS: the start-up it does before the program runs, its timer interrupt routine and
// the equipment word. It runs on the PC like any code, through the PC's ports and memory.
#pragma once

#include <cstdint>

#include "hw/dos.h"

namespace pc {

class Pc;
struct PcConfig;

// Where the BIOS ROM keeps its routines.
constexpr FarPtr kBiosTimerRoutine = {0xFEA5, 0xF000};  // INT 08h
constexpr FarPtr kBiosIretRoutine = {0xFF53, 0xF000};   // a bare IRET, for every other vector

// The time-of-day count at 0040:006C wraps to 0 after a day of ticks (and sets 0040:0070).
constexpr std::uint32_t kBiosTicksPerDay = 0x1800B0;

// The interrupt controller's mask as the BIOS leaves it: IRQ 0 (timer) and 1 (keyboard) open.
constexpr std::uint8_t kBiosInterruptMask = 0xFC;
// The equipment word's bits other than the printer count: a floppy drive, 80x25 colour video.
constexpr std::uint16_t kBiosEquipment = 0x0021;
constexpr int kEquipmentPrinterShift = 14;

// Power-on, as far as the program sees it: the interrupt controller (vectors 08h..0Fh,
// edge-triggered), counter 0 in mode 3 with the count 65536 from time 0, the vector table
// (08h the BIOS timer routine, the rest an IRET) and the BIOS data area (equipment word,
// LPT1 address, memory size). Runs before the clock starts.
void bios_post(Pc& pc, const PcConfig& config);

// INT 08h: counts the tick at 0040:006C (wrapping at midnight) and sends the end of
// interrupt. The user hook INT 1Ch is not called: nothing on this machine hooks it.
void bios_timer_interrupt(Pc& pc);

}  // namespace pc
