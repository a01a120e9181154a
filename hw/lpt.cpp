// Parallel-port line input: the printer ports the BIOS reports, LPT1's address, pin 13.
#include "hw/lpt.h"

#include "hw/dos.h"

namespace {

const int kPrinterCountShift = 14;
const uint16_t kBdaSegment = 0x40;
const uint16_t kBdaLpt1 = 0x08;

}  // namespace

uint16_t PrinterPortCount(void) {
  return (uint16_t)(bios_equipment_list() >> kPrinterCountShift);
}

uint16_t Lpt1BaseAddress(void) {
  return peek(kBdaSegment, kBdaLpt1);
}
