// The handset's line, as the program receives it.
//
// The TXD line of a handset (or of its add-on unit) is high when idle. A key is sent as one
// frame: the line goes low, changes level a few times, and stays high again. The runs of
// equal level alternate, the first one low:
//
//       idle        "3": one low run of 6 units                 next frame, or idle
//   ‾‾‾‾‾‾‾‾‾‾‾‾‾‾|_____________________|‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾ ... ‾‾‾‾‾‾‾‾|__ ...
//                 |<--- 5.0058 ms ----->|<-- more than 8 ms: the frame has ended
//
// The program times each run in ticks of deltaT (hw/timer.h): the timer interrupts every
// 19.28 us while every conversion counts 20 us, so a measured count runs about 3.75 % above
// its nominal value. A frame lasts from its first low level until the line has been high
// for more than kFrameEndSeconds (max_T ticks). The key code table (decode/key_table.cpp)
// gives each key's runs in seconds: whole multiples of kUnitSeconds, except in the two codes
// that belong to no button (A and B). A frame is a key when each of its runs lies strictly
// between kWindowLow and kWindowHigh times that key's run, and both lists end together. A
// machine may give the program another table (hw/dos.h's given_key_count: a table file on
// Linux), whose runs become ticks as these do, with a window of its own.
//
// Limits: a frame stores at most kMaxBits + 1 runs; another change of level makes it
// malformed ("?"). A low run longer than max_T is a line fault ("?"): the program then waits
// for the line to be idle again, and ends reception when it stays low for kFaultWaitSeconds.
// The tick counter stops at 65535 (about 1.26 s).
//
// The capture loop's two polling loops declare what they watch (hw/dos.h's declare_polling):
// the measurement of a frame, the counter and max_T + 1 (a run longer than max_T ends it);
// the wait after a line fault, the counter and the lesser of the fold at 4000h and what is
// left of kFaultWaitSeconds (and it looks at the break flag). A declaration promises that
// nothing else of the loop's own (no count of passes, no other comparison) decides its
// course: a machine may then let the interrupts of a run go by without the passes between
// them. A loop that comes to compare the counter with anything else must declare it.
//
// Glossary of the program's inherited names, for maintainers (the names themselves stay):
//   CLC             the timer's input clock in Hz (1 193 180), not a clock
//   deltaT          the tick in seconds (2e-5); durations become ticks by dividing by it
//   Timer, CReg     the I/O ports of the timer's counter 0 (40h) and control register (43h)
//   Cnl0, L_and_H,  fields of the control word that SetTimer writes: channel 0, low byte then
//   Meandr, Binary  high byte, mode 3 ("meander": a square wave) and binary counting
//   timeCnt         the tick counter that NEW_08H advances; tcSegment:tcOffset its address
//   OLD_08H         the timer vector in force before; ADRES_CNT the counter's far address
//   EquipList       first the BIOS equipment word, then the printer-port count taken from it
//   LPT, StatusLPT  LPT1's base I/O address; the status byte read from LPT + 1
//   symbol          a row of the key table: View, the byte shown, and Times, its runs in ticks
//   sArray          the key table in ticks, built from keyCodes at start-up
//   symTimes        the runs of the frame being measured, 0 after the last
//   bitCnt          the number of runs stored so far (runs, not bits); maxBits its limit
//   max_T           the run limit in ticks (8 ms: 400)
//   AAA, BBB        the lower and upper bounds of one run's window while matching; AAA is
//                   also a run's length in milliseconds when an unknown frame is shown
//   String          a scratch line: one run's text, or one line of the output file
//   fName, cfDST    the output file's name and the file itself
//   lineLngth       the output file's line length (80)
#ifndef QX_DECODE_PROTOCOL_H
#define QX_DECODE_PROTOCOL_H

#include <stdint.h>

// The unit of the key codes: most runs are whole multiples of it.
const double kUnitSeconds = 0.0008343;
// The window: a run matches a key's run of n ticks when it lies strictly between these
// multiples of n.
const double kWindowLow = 0.8;
const double kWindowHigh = 1.1;
// A frame ends when the line has been high for longer than this; a low run longer than this
// is a line fault.
const double kFrameEndSeconds = 0.008;
// The highest run count at which a level change is still stored: 11 runs in all.
const uint8_t kMaxBits = 10;
// After a line fault, reception ends when the line stays low this long.
const float kFaultWaitSeconds = 10.0f;

// The bytes shown for the keys that are not plain characters (code page 866).
const uint8_t kSpeakerButton = 1;    // ☺ on the screen
const uint8_t kBacklightButton = 5;  // ♣
const uint8_t kHandsetLifted = 30;   // ▲
const uint8_t kHandsetPutDown = 31;  // ▼
const uint8_t kCyrillicPe = 0x8F;    // П
const uint8_t kCyrillicEs = 0x91;    // С

#endif  // QX_DECODE_PROTOCOL_H
