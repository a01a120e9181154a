// QX_TMR: the tick counter interrupt handler and the routines that save, install and restore
// vector 08h and tell the handler where the counter is.
#include "hw/qx_tmr.h"

namespace {

const uint8_t kTimerVector = 0x08;
const uint16_t kPicCommand = 0x20;
const uint8_t kEndOfInterrupt = 0x20;

// The time of day: each fast interrupt stands for the divisor SetTimer gives channel 0 at the
// 20 us tick (1193180 / 50000, truncated), in clocks of the 8253; biosClocks adds them up
// modulo 65536. When the sum wraps, the 65536 clocks of a BIOS tick have passed, and that
// interrupt goes on to the routine vector 08h named before: the BIOS counts its tick and ends
// the interrupt itself.
const uint16_t kFastDivisor = 23;
volatile uint16_t biosClocks = 0;

}  // namespace

FarPtr OLD_08H = {0, 0};
FarPtr ADRES_CNT = {0, 0};

void SAVE_OLD_VECT(void) {
  OLD_08H = dos_get_vector(kTimerVector);
}

void SET_NEW(void) {
  dos_set_vector(kTimerVector, routine_address(NEW_08H));
}

void RESTORE_OLD(void) {
  dos_set_vector(kTimerVector, OLD_08H);
}

void SET_VARS(uint16_t TCSEGMENT, uint16_t TCOFFSET) {
  ADRES_CNT.offset = TCOFFSET;
  ADRES_CNT.segment = TCSEGMENT;
  // (At start-up: the sum begins at 0 in every run, also in a process that runs more than one.)
  biosClocks = 0;
  declare_tick_routine(ADRES_CNT, &biosClocks, kFastDivisor);
}

void NEW_08H(void) {
  const uint16_t count = peek(ADRES_CNT.segment, ADRES_CNT.offset);
  if (count < 0xFFFF) poke(ADRES_CNT.segment, ADRES_CNT.offset, (uint16_t)(count + 1));
  const uint16_t before = biosClocks;
  biosClocks = (uint16_t)(biosClocks + kFastDivisor);
  if (biosClocks < before) {
    chain_interrupt(OLD_08H);
    return;
  }
  outportb(kPicCommand, kEndOfInterrupt);
}
