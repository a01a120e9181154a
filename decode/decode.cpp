// Frame decoding: the key a frame's runs stand for, or the text of a frame that matches none.
#include "decode/decode.h"

#include "decode/protocol.h"
#include "hw/dos.h"

namespace {

const int kTimesSlots = 10;  // symbol::Times

// One entry against the frame's runs, position by position. Each expected length accepts
// the runs strictly inside its window (windowLow to windowHigh times it, 0.8 to 1.1 for the
// built-in table); a 0 in both lists at the same position is a match. A 0 in either list
// alone fails (its bounds, or the run, are 0).
uint8_t EntryMatches(const symbol* entry, const uint16_t symTimes[kRunSlots]) {
  int n = 0;
  for (;;) {
    const float AAA = (float)(entry->Times[n] * windowLow);
    const float BBB = (float)(entry->Times[n] * windowHigh);
    if (!(symTimes[n] > AAA && symTimes[n] < BBB)) return 0;
    n++;
    // An entry using every slot ends after its tenth.
    const uint16_t expected = n < kTimesSlots ? entry->Times[n] : 0;
    if (symTimes[n] == 0 && expected == 0) return 1;
    if (n == kTimesSlots) return 0;
  }
}

// The text of one run length in milliseconds, two decimals and a space, built from the
// fixed-point digits.
void RunText(float AAA, char String[128]) {
  int p;
  int sign;
  const char* digits = qx_fcvt(AAA, 2, &p, &sign);
  const int kLast = 126;  // room for the space and the terminating 0
  int length = 0;
  if (p > 0) {
    for (int i = 0; i < p && *digits != 0 && length < kLast; i++) String[length++] = *digits++;
    if (length < kLast) String[length++] = '.';
  } else {
    String[length++] = '0';
    String[length++] = '.';
    for (int i = 0; i < -p && length < kLast; i++) String[length++] = '0';
  }
  while (*digits != 0 && length < kLast) String[length++] = *digits++;
  String[length++] = ' ';
  String[length] = 0;
}

// "(", the run lengths, ")". Only the opening and the closing parenthesis are checked for
// room: after the first, at least 100 bytes are free, and 11 runs take at most 88.
uint8_t WriteUnrecognised(const uint16_t symTimes[kRunSlots], uint8_t bitCnt, TextBuffer* text,
                          char String[128]) {
  con_printf("(");
  if (!AppendChecked(text, '(')) return 0;
  const double msPerTick = (double)1000.0f * (double)deltaT;
  for (int n = 0; n < bitCnt && n < kRunSlots; n++) {
    const float AAA = (float)(symTimes[n] * msPerTick);
    RunText(AAA, String);
    // Never past the block, whatever the caller's run count.
    for (int i = 0; String[i] != 0 && text->bufCnt < text->bufSpace; i++) {
      text->buffer[text->bufCnt++] = (uint8_t)String[i];
    }
    con_printf("%1.2f ", AAA);
  }
  con_printf("\b)");
  if (!BufferHasRoom(text)) {
    con_printf("%s", Err_NoRoom);
    return 0;
  }
  text->buffer[text->bufCnt - 1] = ')';
  return 1;
}

}  // namespace

uint8_t MatchFrame(const symbol sArray[kTableEntries], const uint16_t symTimes[kRunSlots]) {
  // Table order, first match wins; the first empty entry ends the table.
  for (int i = 0; i < kTableEntries && sArray[i].View != 0; i++) {
    if (EntryMatches(&sArray[i], symTimes)) return sArray[i].View;
  }
  return 0;
}

uint8_t DecodeFrame(const symbol sArray[kTableEntries], const uint16_t symTimes[kRunSlots],
                    uint8_t bitCnt, TextBuffer* text, char String[128]) {
  const uint8_t View = MatchFrame(sArray, symTimes);
  if (View != 0) {
    con_printf("%c", View);
    return AppendChecked(text, View);
  }
  return WriteUnrecognised(symTimes, bitCnt, text, String);
}
