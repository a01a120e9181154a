// QX_TMR: the tick counter interrupt handler and its vector routines.
#ifndef QX_HW_QX_TMR_H
#define QX_HW_QX_TMR_H

#include <stdint.h>

#include "hw/dos.h"

extern FarPtr OLD_08H;    // the INT 08h vector in force at SAVE_OLD_VECT
extern FarPtr ADRES_CNT;  // the far address of the tick counter

void SAVE_OLD_VECT(void);
void SET_NEW(void);
void RESTORE_OLD(void);
void SET_VARS(uint16_t TCSEGMENT, uint16_t TCOFFSET);
// The handler: entered only through vector 08h.
void NEW_08H(void);

#endif  // QX_HW_QX_TMR_H
