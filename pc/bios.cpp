/*
 * Sets up the interrupt controller, timer, vectors and BIOS data area through the PC's ports and
 * memory, then keeps the time of day on each timer interrupt.
 */
#include "pc/bios.h"

#include "pc/io_map.h"
#include "pc/memory.h"
#include "pc/pc.h"

namespace pc {
namespace {

constexpr std::uint8_t kPicIcw1 = 0x13;  // edge-triggered, single controller, ICW4 follows
constexpr std::uint8_t kPicIcw2 = 0x08;  // IRQ 0 is vector 08h
constexpr std::uint8_t kPicIcw4 = 0x09;  // 8086 mode, buffered

constexpr std::uint8_t kCounter0Mode3 = 0x36;  // counter 0, low then high byte, mode 3, binary

constexpr std::uint8_t kTimerVector = 0x08;
constexpr int kVectors = 256;
constexpr std::uint16_t kMemorySizeKb = 640;

}  // namespace

void bios_post(Pc& pc, const PcConfig& config) {
  // The 8259 takes its set-up words in this order. With a single controller there is no ICW3, so
  // ICW4 follows ICW2, and the next data write is the mask.
  pc.out(Port::pic_command, kPicIcw1);
  pc.out(Port::pic_data, kPicIcw2);
  pc.out(Port::pic_data, kPicIcw4);
  pc.out(Port::pic_data, kBiosInterruptMask);

  pc.out(Port::pit_control, kCounter0Mode3);
  // Low byte, then high byte; a count of 0 stands for 65536, about 18.2 ticks a second.
  pc.out(Port::pit_counter0, 0);
  pc.out(Port::pit_counter0, 0);

  for (int vector = 0; vector < kVectors; ++vector) {
    pc.set_vector(static_cast<std::uint8_t>(vector), kBiosIretRoutine);
  }
  // Must follow the loop, which would otherwise put the bare IRET back.
  pc.set_vector(kTimerVector, kBiosTimerRoutine);

  // The printer count has two bits: 2 printers give 0x8000 | 0x0021 = 0x8021.
  const std::uint16_t printers = config.printer_ports & 3;
  pc.poke(kBdaSegment, kBdaEquipment,
          static_cast<std::uint16_t>(kBiosEquipment | printers << kEquipmentPrinterShift));
  pc.poke(kBdaSegment, kBdaLpt1, config.lpt1_base);
  pc.poke(kBdaSegment, kBdaMemorySize, kMemorySizeKb);
}

void bios_timer_interrupt(Pc& pc) {
  std::uint32_t ticks = pc.peek(kBdaSegment, kBdaTimerTicks) |
                        static_cast<std::uint32_t>(pc.peek(kBdaSegment, kBdaTimerTicks + 2)) << 16;
  ++ticks;
  if (ticks >= kBiosTicksPerDay) {
    ticks = 0;
    pc.poke_byte(kBdaSegment, kBdaTimerRollover, 1);
  }
  pc.poke(kBdaSegment, kBdaTimerTicks, static_cast<std::uint16_t>(ticks));
  pc.poke(kBdaSegment, kBdaTimerTicks + 2, static_cast<std::uint16_t>(ticks >> 16));
  // Until this is sent the 8259 holds IRQ 0 in service and passes on no further timer interrupt.
  pc.out(Port::pic_command, Pic8259::kNonSpecificEoi);
}

}  // namespace pc
