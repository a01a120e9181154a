// QX_TMR: the tick counter interrupt handler and the routines that save, install and restore
// vector 08h and tell the handler where the counter is.
#include "hw/qx_tmr.h"

namespace {

const uint8_t kTimerVector = 0x08;
const uint16_t kPicCommand = 0x20;
const uint8_t kEndOfInterrupt = 0x20;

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
}

void NEW_08H(void) {
  const uint16_t count = peek(ADRES_CNT.segment, ADRES_CNT.offset);
  if (count < 0xFFFF) poke(ADRES_CNT.segment, ADRES_CNT.offset, (uint16_t)(count + 1));
  outportb(kPicCommand, kEndOfInterrupt);
}
