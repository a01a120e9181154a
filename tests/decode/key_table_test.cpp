/*
 * Checks the table that BuildTable fills: for each key a View code and its run lengths, converted
 * from seconds to whole ticks of deltaT by truncation. The result is compared with a fixed table
 * of expected rows, and what lies past the keys or past the fifth run must be zero. A last test
 * checks the source lists in keyCodes themselves.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "decode/decode.h"

namespace {

struct Row {
  uint8_t view;
  // Runs left out of a row's initialiser are zero, which stands for no further run.
  uint16_t ticks[5];
};

// The table's View and Ticks columns.
const Row kExpected[kKeyCodes] = {
    {48, {166, 41, 41, 83, 41}},
    {49, {292, 41, 41}},
    {50, {250, 41, 83}},
    {51, {250}},
    {52, {208, 41, 125}},
    {53, {208, 41, 41}},
    {54, {208, 83, 41}},
    {55, {208, 125, 41}},
    {56, {166, 41, 166}},
    {57, {166, 41, 83}},
    {35, {166, 83, 83}},
    {42, {166, 41, 41, 41, 41}},
    {143, {166, 83, 41, 41, 41}},
    {145, {166, 125, 83}},
    {5, {166}},
    {1, {125, 83, 83, 41, 41}},
    {43, {125, 41, 208}},
    {45, {125, 41, 125}},
    {30, {83, 41, 250}},
    {31, {333}},
    {65, {41, 41, 300}},
    {66, {41, 41, 300, 112, 171}},
};

TEST(BuildTable, GivesTheTicksOfEveryKeyAndClearsTheRest) {
  symbol sArray[kTableEntries];
  // Filled with a nonzero pattern so that the zeros checked below must have been written by
  // BuildTable.
  std::memset(sArray, 0xA5, sizeof sArray);
  BuildTable(sArray);
  for (int i = 0; i < kKeyCodes; i++) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(sArray[i].View, kExpected[i].view);
    for (int n = 0; n < 10; n++) {
      EXPECT_EQ(sArray[i].Times[n], n < 5 ? kExpected[i].ticks[n] : 0) << "run " << n;
    }
  }
  for (int i = kKeyCodes; i < kTableEntries; i++) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(sArray[i].View, 0);
    for (int n = 0; n < 10; n++) EXPECT_EQ(sArray[i].Times[n], 0);
  }
}

// The lengths that sit just above a whole tick only survive truncation when divided by the
// single-precision tick (which is slightly below 2e-5) in double precision.
TEST(BuildTable, DividesBySinglePrecisionTickInDouble) {
  EXPECT_EQ(deltaT, 2e-5f);
  EXPECT_LT((double)deltaT, 2e-5);
  symbol sArray[kTableEntries];
  BuildTable(sArray);
  EXPECT_EQ(sArray[21].Times[2], 300);  // 0.006
  EXPECT_EQ(sArray[21].Times[3], 112);  // 0.00224
  EXPECT_EQ(sArray[21].Times[4], 171);  // 0.00342
  EXPECT_EQ(sArray[1].Times[0], 292);   // 0.0058401
}

TEST(KeyCodes, ListsEndInZeroAfterTheLastRun) {
  for (int i = 0; i < kKeyCodes; i++) {
    SCOPED_TRACE(i + 1);
    bool ended = false;
    for (int n = 0; n < 5; n++) {
      // The flag is set before the check, so the first zero passes and a nonzero slot after it
      // fails. A list that fills all five slots has no zero.
      if (keyCodes[i].Seconds[n] == 0) ended = true;
      if (ended) {
        EXPECT_EQ(keyCodes[i].Seconds[n], 0) << "a run after the end, slot " << n;
      }
    }
    EXPECT_GT(keyCodes[i].Seconds[0], 0);
  }
}

}  // namespace
