// The key code table: the codes as the handset sends them, and the tick table built from them.
#include "decode/decode.h"
#include "decode/protocol.h"

// Most run lengths are whole multiples of the unit, kUnitSeconds.
const KeyCode keyCodes[kKeyCodes] = {
    {'0', {0.0033372, 0.0008343, 0.0008343, 0.0016686, 0.0008343}},
    {'1', {0.0058401, 0.0008343, 0.0008343, 0, 0}},
    {'2', {0.0050058, 0.0008343, 0.0016686, 0, 0}},
    {'3', {0.0050058, 0, 0, 0, 0}},
    {'4', {0.0041715, 0.0008343, 0.0025029, 0, 0}},
    {'5', {0.0041715, 0.0008343, 0.0008343, 0, 0}},
    {'6', {0.0041715, 0.0016686, 0.0008343, 0, 0}},
    {'7', {0.0041715, 0.0025029, 0.0008343, 0, 0}},
    {'8', {0.0033372, 0.0008343, 0.0033372, 0, 0}},
    {'9', {0.0033372, 0.0008343, 0.0016686, 0, 0}},
    {'#', {0.0033372, 0.0016686, 0.0016686, 0, 0}},
    {'*', {0.0033372, 0.0008343, 0.0008343, 0.0008343, 0.0008343}},
    {kCyrillicPe, {0.0033372, 0.0016686, 0.0008343, 0.0008343, 0.0008343}},
    {kCyrillicEs, {0.0033372, 0.0025029, 0.0016686, 0, 0}},
    {kBacklightButton, {0.0033372, 0, 0, 0, 0}},
    {kSpeakerButton, {0.0025029, 0.0016686, 0.0016686, 0.0008343, 0.0008343}},
    {'+', {0.0025029, 0.0008343, 0.0041715, 0, 0}},
    {'-', {0.0025029, 0.0008343, 0.0025029, 0, 0}},
    {kHandsetLifted, {0.0016686, 0.0008343, 0.0050058, 0, 0}},
    {kHandsetPutDown, {0.0066744, 0, 0, 0, 0}},
    {'A', {0.0008343, 0.0008343, 0.006, 0, 0}},              // no button
    {'B', {0.0008343, 0.0008343, 0.006, 0.00224, 0.00342}},  // no button
};

void BuildTable(symbol sArray[kTableEntries]) {
  for (int i = 0; i < kTableEntries; i++) {
    sArray[i].View = 0;
    for (int n = 0; n < 10; n++) sArray[i].Times[n] = 0;
  }
  // The quotient is a double: single-precision deltaT lies just below 2e-5, which keeps
  // 0.00224, 0.00342 and 0.006 at 112, 171 and 300 ticks after truncation.
  const double tick = (double)deltaT;
  for (int i = 0; i < kKeyCodes; i++) {
    sArray[i].View = keyCodes[i].View;
    for (int n = 0; n < 5; n++) {
      const double ticks = keyCodes[i].Seconds[n] / tick;
      sArray[i].Times[n] = (uint16_t)ticks;
    }
  }
}
