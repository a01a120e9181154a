// Parallel-port line input: the printer ports the BIOS knows, and pin 13 of LPT1.
#ifndef QX_HW_LPT_H
#define QX_HW_LPT_H

#include <stdint.h>

#include "hw/dos.h"

// The number of printer ports in the BIOS equipment word (bits 14 and 15): 0..3.
uint16_t PrinterPortCount(void);
// The base I/O address of LPT1: the BIOS data area word at 0040h:0008h.
uint16_t Lpt1BaseAddress(void);
// The line level on pin 13: 1 high, 0 low. Exactly one read of the status port LPT + 1.
// Inline: it is the whole of a measuring pass but a comparison or two, and the pass's length
// sets how slow a PC may be (a call of its own would add half again to it on DOS).
inline __attribute__((always_inline)) uint8_t ReadSignal(uint16_t LPT) {
  const uint8_t Select = 0x10;
  const uint8_t StatusLPT = inportb((uint16_t)(LPT + 1));
  return (StatusLPT & Select) != 0 ? 1 : 0;
}

#endif  // QX_HW_LPT_H
