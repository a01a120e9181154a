// The machine as the program sees it: the few DOS, BIOS and CPU services it uses.
//
// This is the only way the program (decode/, reception/, hw/) reaches the machine. Two
// builds stand behind it: the PC of pc/ (emulated, or driving real Linux devices), and a
// real-mode DOS build in which each call is the instruction or interrupt named beside it.
// Keep it narrow and C-like: no exceptions, no containers, no 64-bit arithmetic.
#ifndef QX_HW_DOS_H
#define QX_HW_DOS_H

#include <stddef.h>
#include <stdint.h>

// A far address as the CPU keeps one in memory: offset first, then segment.
struct FarPtr {
  uint16_t offset;
  uint16_t segment;
};

// A routine of ours that an interrupt vector may name. Entered through the vector,
// left with IRET. (The DOS build's timer module is assembly that sets its vector itself, so
// the DOS services have no use for the four vector calls below.)
typedef void (*InterruptRoutine)(void);

// CPU port I/O: IN AL,DX / OUT DX,AL.
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// INT 21h AH=35h: the vector now in force. INT 21h AH=25h: set it.
FarPtr dos_get_vector(uint8_t vector);
void dos_set_vector(uint8_t vector, FarPtr routine);
// The far address (CS:offset) of one of our interrupt routines.
FarPtr routine_address(InterruptRoutine routine);
// From an interrupt routine: its interrupt goes on to the routine at `routine`, as JMP FAR
// to it would (that routine ends the interrupt and returns from it).
void chain_interrupt(FarPtr routine);

// INT 11h: the BIOS equipment list word.
uint16_t bios_equipment_list(void);

// Far memory words (segment:offset), as MOV through a segment register.
uint16_t peek(uint16_t segment, uint16_t offset);
void poke(uint16_t segment, uint16_t offset, uint16_t value);
// The far address of a word of the program's own data (its segment and offset).
FarPtr far_address(volatile void* object);

// Keyboard: is a key waiting; read one waiting key without echo (0 if none).
uint8_t kbhit(void);
uint8_t getch(void);
// 1 once Ctrl-C or Ctrl-Break has been pressed (or the run was told to stop).
uint8_t break_pressed(void);

// Formatted print to the console; the bytes are code page 866 and reach the screen at once.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The output file, opened for binary writing ("wb": created or truncated).
typedef int16_t FileHandle;
// The handle, or -1 when the file cannot be created.
FileHandle file_create(const char* name);
// The number of bytes written; fewer than count means the write failed.
uint16_t file_write(FileHandle file, const void* data, uint16_t count);
// 1 when the file was closed with all its data, 0 when closing failed.
uint8_t file_close(FileHandle file);

// One zero-filled block of count * size bytes (0 when there is no memory), and its release.
void* mem_calloc(uint16_t count, uint16_t size);
void mem_free(void* block);

// What the program tells a machine that watches it, for the record of its frames that the
// Linux PC can keep (app/event_stream.h) and the text it can keep in the file as it comes.
// On DOS nothing watches: without QX_WATCHED_PROGRAM the three calls are empty and compile to
// nothing.
enum FrameEnding {
  kFrameComplete = 0,     // the line stayed high for more than max_T: decoded next
  kFrameLineFault = 1,    // the line stayed low for more than max_T: "?"
  kFrameTooManyRuns = 2,  // a level change after maxBits runs: "?"
};
enum ReceptionEnding {
  kReceptionEsc = 0,         // ESC on an idle pass
  kReceptionBufferFull = 1,  // an append found no room
  kReceptionStuckLow = 2,    // the line stayed low through the wait after a line fault
  kReceptionBreak = 3,       // Ctrl-C or Ctrl-Break (or the run was told to stop)
};
// A polling loop's declaration, made before the loop (and again whenever what it says
// changes): "each pass of this loop reads the line once with ReadSignal; while a read gives
// the level the read before it gave, nothing decides what the loop does next but that level,
// break_pressed() and whether the word at `counter`, which the tick handler advances, has
// reached `count`." So a machine may let the timer interrupts of a run go by without the
// passes between them, up to the interrupt at which the counter reaches `count`, a change
// of the line or a break. The declaration holds until the program's next call into the
// machine that is neither a read of the line nor the same declaration again. A loop that
// compares the counter with anything else, keeps a count of its passes, or reads anything
// else in a pass must not declare (or must declare the least count at which its course can
// change). On DOS nothing listens: the call is empty and compiles to nothing.
#ifdef QX_WATCHED_PROGRAM
void declare_polling(const volatile uint16_t* counter, uint32_t count);
#else
inline void declare_polling(const volatile uint16_t*, uint32_t) {}
#endif

// The tick handler's declaration, made when it is told where the counter is: "at every timer
// interrupt I read the word at `counter` and, below FFFFh, write it back one higher; I add
// `step` to the word at `sum` (modulo 10000h); and I end the interrupt (20h to port 20h),
// except at the interrupt at which that sum wraps, which I pass on to the routine that vector
// 08h named before. I do nothing else." A machine that has just seen the handler do that may
// take the interrupts before the next wrap in closed form. On DOS nothing listens.
#ifdef QX_WATCHED_PROGRAM
void declare_tick_routine(FarPtr counter, volatile uint16_t* sum, uint16_t step);
#else
inline void declare_tick_routine(FarPtr, volatile uint16_t*, uint16_t) {}
#endif

#ifdef QX_WATCHED_PROGRAM
// Reception begins, the start-up done: the text that the shutdown writes to `file`, in lines
// of `lineLength` bytes each followed by CR LF but the last, is the *count bytes at `text`,
// which are only ever appended to (and the last of them replaced). A machine may write them
// to the file already, at the places the shutdown writes them, which then writes the same
// bytes again.
void reception_started(FileHandle file, const uint8_t* text, const uint16_t* count,
                       uint16_t lineLength);
// A frame has been measured: its bitCnt runs in symTimes, and how it ended.
void frame_ended(uint8_t ending, const uint16_t* symTimes, uint8_t bitCnt);
// The capture loop is over, for this reason; the shutdown follows.
void reception_ended(uint8_t ending);
#else
inline void reception_started(FileHandle, const uint8_t*, const uint16_t*, uint16_t) {}
inline void frame_ended(uint8_t, const uint16_t*, uint8_t) {}
inline void reception_ended(uint8_t) {}
#endif

// A key table the machine was given for the program in place of its built-in codes (on
// Linux, the file QX_TABLE names), asked for once, after the built-in table is built: the
// number of its keys, at most 30 (0: none was given, the built-in table stands); key
// `index`'s character (the byte shown), with its runs in seconds, low first, in Seconds[0..9]
// (0 after the last); and the window its runs must lie in, as multiples of each run. On DOS
// the machine gives none: the calls are empty and compile to nothing.
#ifdef QX_WATCHED_PROGRAM
uint8_t given_key_count(void);
uint8_t given_key_code(uint8_t index, double Seconds[10]);
void given_window(double* low, double* high);
#else
inline uint8_t given_key_count(void) {
  return 0;
}
inline uint8_t given_key_code(uint8_t, double*) {
  return 0;
}
inline void given_window(double*, double*) {}
#endif

#endif  // QX_HW_DOS_H
