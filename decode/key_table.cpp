// The key code table: the codes as the handset sends them, and the tick table built from them.
#include "decode/decode.h"

float deltaT = 2e-5f;

// Most run lengths are whole multiples of the unit length 0.0008343 s.
const KeyCode keyCodes[kKeyCodes] = {
    {48, {0.0033372, 0.0008343, 0.0008343, 0.0016686, 0.0008343}},   // 0
    {49, {0.0058401, 0.0008343, 0.0008343, 0, 0}},                   // 1
    {50, {0.0050058, 0.0008343, 0.0016686, 0, 0}},                   // 2
    {51, {0.0050058, 0, 0, 0, 0}},                                   // 3
    {52, {0.0041715, 0.0008343, 0.0025029, 0, 0}},                   // 4
    {53, {0.0041715, 0.0008343, 0.0008343, 0, 0}},                   // 5
    {54, {0.0041715, 0.0016686, 0.0008343, 0, 0}},                   // 6
    {55, {0.0041715, 0.0025029, 0.0008343, 0, 0}},                   // 7
    {56, {0.0033372, 0.0008343, 0.0033372, 0, 0}},                   // 8
    {57, {0.0033372, 0.0008343, 0.0016686, 0, 0}},                   // 9
    {35, {0.0033372, 0.0016686, 0.0016686, 0, 0}},                   // #
    {42, {0.0033372, 0.0008343, 0.0008343, 0.0008343, 0.0008343}},   // *
    {143, {0.0033372, 0.0016686, 0.0008343, 0.0008343, 0.0008343}},  // П
    {145, {0.0033372, 0.0025029, 0.0016686, 0, 0}},                  // С
    {5, {0.0033372, 0, 0, 0, 0}},                                    // backlight on/off button
    {1, {0.0025029, 0.0016686, 0.0016686, 0.0008343, 0.0008343}},    // speaker on/off button
    {43, {0.0025029, 0.0008343, 0.0041715, 0, 0}},                   // +
    {45, {0.0025029, 0.0008343, 0.0025029, 0, 0}},                   // -
    {30, {0.0016686, 0.0008343, 0.0050058, 0, 0}},                   // handset lifted
    {31, {0.0066744, 0, 0, 0, 0}},                                   // handset put down
    {65, {0.0008343, 0.0008343, 0.006, 0, 0}},                       // A, no button
    {66, {0.0008343, 0.0008343, 0.006, 0.00224, 0.00342}},           // B, no button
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
