// What the DOS build's own files share: the start-up's symbols and the heap's limit.
#ifndef QX_DOS_DOS_H
#define QX_DOS_DOS_H

#include <stdint.h>

extern "C" {
// The program: the command tail as argc and argv, QxMain, its status (dos/entry.cpp).
int dos_main(void);
// The end of the memory DOS gave the heap (an offset in the data segment, up to 10000h),
// set by the start-up (dos/start.asm).
extern uint32_t dos_heap_limit;
// A Ctrl-C read from the keyboard as a key: from now on break_pressed() says 1.
void dos_note_break(void);
// 1 once INT 23h or INT 1Bh has come, or dos_note_break has been called.
uint8_t dos_break_flag(void);
// 1 once the timer handler has found the capture loop starved by the fast tick and put the
// slow rate back (dos/qx_tmr.asm): reception then ends as at a break.
uint8_t dos_timer_starved(void);
// Linker script and start-up symbols: their addresses are the values.
extern char __heap_start[];
extern char __stack_bottom[];
extern char __stack_top[];
extern char dos_stack_paint[];
}

// IN AL,DX and OUT DX,AL themselves (inportb also serves the test build's playback).
inline uint8_t PortIn(uint16_t port) {
  uint8_t value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "d"(port));
  return value;
}

inline void PortOut(uint16_t port, uint8_t value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "d"(port));
}

#endif  // QX_DOS_DOS_H
