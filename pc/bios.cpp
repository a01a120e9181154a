#include "pc/bios.h"

#include "pc/memory.h"
#include "pc/pc.h"

namespace pc {
namespace {

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicData = 0x21;
constexpr std::uint8_t kPicIcw1 = 0x13;  // edge-triggered, single controller, ICW4 follows
constexpr std::uint8_t kPicIcw2 = 0x08;  // IRQ 0 is vector 08h
constexpr std::uint8_t kPicIcw4 = 0x09;  // 8086 mode, buffered
constexpr std::uint8_t kEndOfInterrupt = 0x20;

constexpr std::uint16_t kPitCounter0 = 0x40;
constexpr std::uint16_t kPitControl = 0x43;
constexpr std::uint8_t kCounter0Mode3 = 0x36;  // counter 0, low then high byte, mode 3, binary

constexpr std::uint8_t kTimerVector = 0x08;
constexpr int kVectors = 256;
constexpr std::uint16_t kMemorySizeKb = 640;

}  // namespace

void bios_post(Pc& pc, const PcConfig& config) {
  pc.out(kPicCommand, kPicIcw1);
  pc.out(kPicData, kPicIcw2);
  pc.out(kPicData, kPicIcw4);
  pc.out(kPicData, kBiosInterruptMask);

  pc.out(kPitControl, kCounter0Mode3);
  pc.out(kPitCounter0, 0);
  pc.out(kPitCounter0, 0);

  for (int vector = 0; vector < kVectors; ++vector) {
    pc.set_vector(static_cast<std::uint8_t>(vector), kBiosIretRoutine);
  }
  pc.set_vector(kTimerVector, kBiosTimerRoutine);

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
  pc.out(kPicCommand, kEndOfInterrupt);
}

}  // namespace pc
