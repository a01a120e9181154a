// The key code table: the codes as the handset sends them, and the tick table built from them.
#include "decode/decode.h"
#include "decode/protocol.h"
#include "hw/dos.h"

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

double windowLow = kWindowLow;
double windowHigh = kWindowHigh;

namespace {

const int kTimesSlots = 10;  // symbol::Times

void ZeroTable(symbol sArray[kTableEntries]) {
  for (int i = 0; i < kTableEntries; i++) {
    sArray[i].View = 0;
    for (int n = 0; n < kTimesSlots; n++) sArray[i].Times[n] = 0;
  }
}

}  // namespace

void SetEntry(symbol* entry, uint8_t View, const double* Seconds, int slots) {
  // The quotient is a double: single-precision deltaT lies just below 2e-5, which keeps
  // 0.00224, 0.00342 and 0.006 at 112, 171 and 300 ticks after truncation.
  const double tick = (double)deltaT;
  entry->View = View;
  for (int n = 0; n < slots && n < kTimesSlots; n++) {
    const double ticks = Seconds[n] / tick;
    entry->Times[n] = (uint16_t)ticks;
  }
}

void BuildTable(symbol sArray[kTableEntries]) {
  ZeroTable(sArray);
  for (int i = 0; i < kKeyCodes; i++) {
    SetEntry(&sArray[i], keyCodes[i].View, keyCodes[i].Seconds, 5);
  }
  windowLow = kWindowLow;
  windowHigh = kWindowHigh;
}

void TakeGivenTable(symbol sArray[kTableEntries]) {
  const uint8_t count = given_key_count();
  if (count == 0) return;
  ZeroTable(sArray);
  for (int i = 0; i < count && i < kTableEntries; i++) {
    double Seconds[kTimesSlots];
    const uint8_t View = given_key_code((uint8_t)i, Seconds);
    SetEntry(&sArray[i], View, Seconds, kTimesSlots);
  }
  given_window(&windowLow, &windowHigh);
}
