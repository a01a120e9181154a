// Frame decoding: the key code table, matching a frame's runs against it, and the text of
// a frame that matches no key.
#ifndef QX_DECODE_DECODE_H
#define QX_DECODE_DECODE_H

#include <stdint.h>

#include "decode/fcvt.h"  // qx_fcvt
#include "decode/text_buffer.h"
#include "hw/timer.h"  // deltaT, the tick

// One entry of the key code table: the character and its run lengths in ticks, low run
// first, levels alternating, 0 ending the list.
struct symbol {
  uint8_t View;
  uint16_t Times[10];
};

const int kTableEntries = 30;  // sArray's size; entries 23..30 stay empty
const int kKeyCodes = 22;      // entries in use
const int kRunSlots = 20;      // symTimes' size

// The key codes as the handset sends them: run lengths in seconds.
struct KeyCode {
  uint8_t View;
  double Seconds[5];  // 0 ends the list
};
extern const KeyCode keyCodes[kKeyCodes];

// The window: a run matches an entry's run of n ticks when it lies strictly between
// windowLow * n and windowHigh * n (each rounded to single precision). The built-in table's
// is kWindowLow..kWindowHigh; a table the machine gives may have another.
extern double windowLow;
extern double windowHigh;

// One entry: View and its runs in seconds, Seconds[0..slots-1] (0 after the last), each
// turned into ticks (seconds / deltaT in double precision, truncated toward zero).
void SetEntry(symbol* entry, uint8_t View, const double* Seconds, int slots);

// Zero all entries, then fill entries 1..22 from keyCodes; the window the built-in one.
void BuildTable(symbol sArray[kTableEntries]);

// The codes the machine was given in place of the built-in ones (hw/dos.h's given_key_count),
// taken into sArray as BuildTable takes the built-in codes, and their window.
void TakeGivenTable(symbol sArray[kTableEntries]);

// The byte shown for the key a finished frame's runs (symTimes, 0 after the last) stand for;
// 0 when they match no entry.
uint8_t MatchFrame(const symbol sArray[kTableEntries], const uint16_t symTimes[kRunSlots]);

// Decode one finished frame: bitCnt runs in symTimes followed by a 0. Prints the key (or the
// parenthesised run lengths) and appends it to the text buffer. String is the driver's
// 128-character scratch line. Returns 1 when reception goes on, 0 when the buffer was full
// (the full-buffer message has been printed).
uint8_t DecodeFrame(const symbol sArray[kTableEntries], const uint16_t symTimes[kRunSlots],
                    uint8_t bitCnt, TextBuffer* text, char String[128]);

#endif  // QX_DECODE_DECODE_H
