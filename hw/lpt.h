// Parallel-port line input: the printer ports the BIOS knows, and pin 13 of LPT1.
#ifndef QX_HW_LPT_H
#define QX_HW_LPT_H

#include <stdint.h>

// The number of printer ports in the BIOS equipment word (bits 14 and 15): 0..3.
uint16_t PrinterPortCount(void);
// The base I/O address of LPT1: the BIOS data area word at 0040h:0008h.
uint16_t Lpt1BaseAddress(void);
// The line level on pin 13: 1 high, 0 low. Exactly one read of the status port LPT + 1.
uint8_t ReadSignal(uint16_t LPT);

#endif  // QX_HW_LPT_H
