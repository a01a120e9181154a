// hw/dos.h on real-mode DOS: each service is the instruction or interrupt hw/dos.h names.
//
// The code runs in its own segment (CS) and the data, stack and heap in another (DS = ES =
// SS), so a pointer is a 16-bit offset in the data segment, held in 32 bits with its upper
// half 0. ES stays equal to DS (the compiler's string instructions use it); far memory goes
// through FS.
//
// The interrupt vector services (dos_get_vector, dos_set_vector, routine_address and
// chain_interrupt) are not here: the timer interrupt's module is qx_tmr.asm, which takes and
// gives back INT 08h through INT 21h itself and passes its interrupt on with JMP FAR, and a
// compiled function could not be an interrupt routine (it returns with RET, not IRET).
#include "dos/dos.h"
#include "hw/dos.h"

#ifdef QX_DOS_PLAYBACK
#include "dos/playback.h"
#endif

namespace {

uint16_t Offset(const volatile void* object) {
  return (uint16_t)(uintptr_t)object;
}

uint16_t DataSegment(void) {
  uint16_t segment;
  __asm__("movw %%ds, %0" : "=r"(segment));
  return segment;
}

// The heap: one block after another from __heap_start up to dos_heap_limit.
uint32_t heapNext = 0;

// Channel 0 of the 8253, as the program sets its rate: the control word (43h) and then the
// count's low and high bytes (40h). The capture loop sets the fast rate on every idle pass;
// written again, the same rate would start a fresh period and throw away the part of the
// period already run, and with it the clocks the tick handler counts for the BIOS's time
// of day. So a rate is written out once its count is complete, and only when it differs from
// the one running.
const uint16_t kPitChannel0 = 0x40;
const uint16_t kPitControl = 0x43;
const uint8_t kChannelBits = 0xC0;
const uint8_t kAccessBits = 0x30;
const uint8_t kLowThenHigh = 0x30;

struct Channel0Rate {
  uint8_t control;
  uint16_t count;
};
Channel0Rate running = {0, 0};  // 0, 0: as the BIOS left it, not known to us
Channel0Rate held = {0, 0};
uint8_t holding = 0;  // 1: the control word is held, 2: and the low byte
uint8_t heldLow = 0;

void WriteHeld(void) {
  PortOut(kPitControl, held.control);
  if (holding == 2) PortOut(kPitChannel0, heldLow);
  holding = 0;
}

// 1 when the write belongs to a rate for channel 0 and has been taken care of.
uint8_t Channel0Write(uint16_t port, uint8_t value) {
  if (port == kPitControl && (value & kChannelBits) == 0 && (value & kAccessBits) == kLowThenHigh) {
    if (holding) WriteHeld();
    held.control = value;
    holding = 1;
    return 1;
  }
  if (!holding) return 0;
  if (port != kPitChannel0) {
    WriteHeld();
    return 0;
  }
  if (holding == 1) {
    heldLow = value;
    holding = 2;
    return 1;
  }
  holding = 0;
  held.count = (uint16_t)(heldLow | value << 8);
  if (held.control == running.control && held.count == running.count) return 1;
  PortOut(kPitControl, held.control);
  PortOut(kPitChannel0, heldLow);
  PortOut(kPitChannel0, value);
  running = held;
  return 1;
}

}  // namespace

extern "C" {
uint32_t dos_heap_limit = 0;
}

uint8_t inportb(uint16_t port) {
#ifdef QX_DOS_PLAYBACK
  if (port == kPlaybackStatusPort) return PlaybackStatus();
#endif
  return PortIn(port);
}

void outportb(uint16_t port, uint8_t value) {
  if (Channel0Write(port, value)) return;
  PortOut(port, value);
}

uint16_t bios_equipment_list(void) {
  uint16_t equipment;
  __asm__ volatile("int $0x11" : "=a"(equipment));
  return equipment;
}

uint16_t peek(uint16_t segment, uint16_t offset) {
  uint16_t value;
  __asm__ volatile(
      "movw %w1, %%fs\n\t"
      "movw %%fs:(%2), %w0"
      : "=r"(value)
      : "r"(segment), "r"((uint32_t)offset)
      : "memory");
  return value;
}

void poke(uint16_t segment, uint16_t offset, uint16_t value) {
  __asm__ volatile(
      "movw %w0, %%fs\n\t"
      "movw %w2, %%fs:(%1)"
      :
      : "r"(segment), "r"((uint32_t)offset), "r"(value)
      : "memory");
}

FarPtr far_address(volatile void* object) {
  FarPtr address = {Offset(object), DataSegment()};
  return address;
}

namespace {

// The BIOS keyboard buffer: the words from head to tail (offsets in the BIOS data area), in
// a ring whose bounds an AT BIOS keeps at 80h and 82h (the PC's 1Eh and 3Eh where they read 0).
const uint16_t kBdaSegment = 0x40;
const uint16_t kKeyHead = 0x1A;
const uint16_t kKeyTail = 0x1C;
const uint16_t kKeyRingStart = 0x80;
const uint16_t kKeyRingEnd = 0x82;
const uint16_t kPcKeyRingStart = 0x1E;
const uint16_t kPcKeyRingEnd = 0x3E;
const uint8_t kCtrlC = 3;
const uint16_t kCtrlBreakKey = 0x0000;  // what the BIOS stores for Ctrl-Break

uint8_t IsBreakKey(uint16_t key) {
  return (key & 0xFF) == kCtrlC || key == kCtrlBreakKey ? 1 : 0;
}

// INT 16h AH=00h: the next key from the BIOS buffer, scan code and ASCII byte.
uint16_t ReadKey(void) {
  uint16_t key;
  __asm__ volatile("movb $0x00, %%ah\n\tint $0x16" : "=a"(key) : : "cc", "memory");
  return key;
}

// 1 when a Ctrl-C or a Ctrl-Break waits in the BIOS keyboard buffer.
uint8_t BreakKeyWaiting(void) {
  uint16_t at = peek(kBdaSegment, kKeyHead);
  const uint16_t tail = peek(kBdaSegment, kKeyTail);
  if (at == tail) return 0;
  uint16_t start = peek(kBdaSegment, kKeyRingStart);
  uint16_t end = peek(kBdaSegment, kKeyRingEnd);
  if (start == 0 || end <= start) {
    start = kPcKeyRingStart;
    end = kPcKeyRingEnd;
  }
  for (uint16_t n = 0; at != tail && n < (uint16_t)((end - start) / 2); n++) {
    if (at < start || at >= end) return 0;  // not a buffer this code knows
    if (IsBreakKey(peek(kBdaSegment, at))) return 1;
    at = (uint16_t)(at + 2);
    if (at >= end) at = start;
  }
  return 0;
}

}  // namespace

// DOS raises INT 23h for a Ctrl-C only inside its own calls, and the BIOS leaves the key in
// its buffer: the fault wait, which makes no DOS call, would not end, and the next DOS
// command would read the key as its first character. So a Ctrl-C (or Ctrl-Break's 0000h)
// found waiting there is the break too, and it is taken out with the keys typed before it.
// (Ctrl-Break comes through INT 1Bh, but the BIOS stores its 0000h all the same: that is taken
// out too.) A machine too slow for the fast tick, once the timer handler has found it so
// (dos/qx_tmr.asm), ends reception the same way.
uint8_t break_pressed(void) {
  const uint8_t noted = dos_break_flag() | dos_timer_starved();
  if (!BreakKeyWaiting()) return noted;
  while (!IsBreakKey(ReadKey())) {
  }
  dos_note_break();
  return 1;
}

// INT 16h AH=01h: ZF clear when a key is waiting.
uint8_t kbhit(void) {
#ifdef QX_DOS_PLAYBACK
  if (PlaybackEscWaiting()) return 1;
#endif
  uint8_t waiting;
  __asm__ volatile(
      "movb $0x01, %%ah\n\t"
      "int $0x16\n\t"
      "setnz %0"
      : "=q"(waiting)
      :
      : "ax", "cc", "memory");
  return waiting;
}

// INT 16h AH=00h: the key's ASCII byte (0 for a key that has none). Ctrl-C read here, where
// DOS never sees it, counts as a break as it would through INT 23h.
uint8_t getch(void) {
#ifdef QX_DOS_PLAYBACK
  if (PlaybackEscWaiting()) {
    PlaybackEscRead();
    return 27;
  }
#endif
  const uint8_t ascii = (uint8_t)(ReadKey() & 0xFF);
  if (ascii == 3) dos_note_break();
  return ascii;
}

// INT 21h AH=3Ch, no attributes: the handle, or -1 when DOS says no.
FileHandle file_create(const char* name) {
  uint16_t result;
  uint8_t failed;
  __asm__ volatile("int $0x21"
                   : "=a"(result), "=@ccc"(failed)
                   : "a"((uint16_t)0x3C00), "c"((uint16_t)0), "d"(Offset(name))
                   : "memory");
  return failed ? (FileHandle)-1 : (FileHandle)result;
}

// INT 21h AH=40h: the bytes written; 0 when DOS reports an error.
uint16_t file_write(FileHandle file, const void* data, uint16_t count) {
  uint16_t result;
  uint8_t failed;
  __asm__ volatile("int $0x21"
                   : "=a"(result), "=@ccc"(failed)
                   : "a"((uint16_t)0x4000), "b"((uint16_t)file), "c"(count), "d"(Offset(data))
                   : "memory");
  return failed ? 0 : result;
}

// INT 21h AH=3Eh: 1 when closed.
uint8_t file_close(FileHandle file) {
  uint16_t result;
  uint8_t failed;
  __asm__ volatile("int $0x21"
                   : "=a"(result), "=@ccc"(failed)
                   : "a"((uint16_t)0x3E00), "b"((uint16_t)file)
                   : "memory");
  (void)result;
  return failed ? 0 : 1;
}

void* mem_calloc(uint16_t count, uint16_t size) {
  if (heapNext == 0) heapNext = (uint32_t)(uintptr_t)__heap_start;
  const uint32_t bytes = (uint32_t)count * size;
  if (bytes > dos_heap_limit - heapNext) return 0;
  uint8_t* block = (uint8_t*)(uintptr_t)heapNext;
  for (uint32_t i = 0; i < bytes; i++) block[i] = 0;
  heapNext += bytes;
  return block;
}

// Only the last block goes back; the others stay until the program ends.
void mem_free(void* block) {
  const uint32_t start = (uint32_t)(uintptr_t)block;
  if (block != 0 && start >= (uint32_t)(uintptr_t)__heap_start && start < heapNext) {
    heapNext = start;
  }
}
