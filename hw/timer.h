// Tick rate control: channel 0 of the 8253/8254 system timer.
#ifndef QX_HW_TIMER_H
#define QX_HW_TIMER_H

#include <stdint.h>

// The tick, in seconds (single precision, 2e-5): every duration in the program is
// converted to ticks by dividing by it and truncating.
extern float deltaT;
extern uint32_t CLC;     // the timer's input clock, Hz (1193180)
extern uint16_t Timer;   // channel 0 counter port (40h)
extern uint16_t CReg;    // control register port (43h)
extern uint8_t Cnl0;     // control word: channel 0 (00h)
extern uint8_t L_and_H;  // control word: low byte, then high byte (30h)
extern uint8_t Meandr;   // control word: mode 3, square wave (06h)
extern uint8_t Binary;   // control word: binary counting (00h)

// Speed channel 0 up to one interrupt per tick of about deltaT (divisor 23 at 20 us).
void SetTimer(void);
// Slow it down again: divisor 65535, about 18.2 Hz.
void RestoreTimer(void);

#endif  // QX_HW_TIMER_H
