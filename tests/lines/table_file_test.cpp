#include "lines/handset/table_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lines::KeyTable;
using lines::parse_key_table;

KeyTable parsed(const std::string& text) {
  KeyTable table;
  std::string error;
  EXPECT_TRUE(parse_key_table(text, "t.qxt", table, error)) << error;
  return table;
}

// Runs become ticks as the program makes its built-in table: the quotient by the
// single-precision tick in double precision, truncated; a time's decimal read exactly.
TEST(KeyTableFile, RunsBecomeTheProgramsTicks) {
  struct Row {
    const char* runs;
    std::vector<std::uint16_t> ticks;
  };
  const Row rows[] = {
      {"1 1 6ms", {41, 41, 300}},                 // 6 ms sits 8e-6 above 300 ticks
      {"2.24ms 3.42ms 0.006s", {112, 171, 300}},  // so do these, just above 112 and 171
      {"6000us 7 4", {300, 292, 166}},            // 7 units: 292.005
      {"834.3µs 0.02ms 7999us", {41, 1, 399}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.runs);
    const KeyTable table = parsed(std::string("unit 0.0008343\nkey k ") + row.runs + "\n");
    ASSERT_EQ(table.keys.size(), 1u);
    EXPECT_EQ(table.keys[0].ticks, row.ticks);
  }
}

// The limits' own edges are taken: 30 keys, 9 runs.
TEST(KeyTableFile, TakesAsManyKeysAndRunsAsTheProgramHolds) {
  std::string text = "unit 0.1ms\nkey k 1 1 1 1 1 1 1 1 1\n";
  for (int n = 2; n <= lines::kTableKeysMax; ++n) {
    text += "key " + std::string(1, static_cast<char>('A' + n)) + " " + std::to_string(n) + "\n";
  }
  const KeyTable table = parsed(text);
  EXPECT_EQ(table.keys.size(), 30u);
  EXPECT_EQ(table.keys[0].runs.size(), 9u);
}

// The first key that accepts a frame is its key; a run of 0 ticks ends the frame's list.
TEST(KeyTableFile, MatchesAsTheProgramMatches) {
  const KeyTable table = parsed("unit 0.0008343\nkey 3 6\nkey v 8\nkey x 6 1 1\n");
  struct Case {
    std::vector<std::uint16_t> runs;
    int key;
  };
  const Case cases[] = {
      {{201}, 0},        {{200}, -1},        {{270}, 0},      {{275}, 1},
      {{250, 0, 41}, 0}, {{250, 41, 41}, 2}, {{250, 41}, -1}, {{0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines::match_key(table, c.runs), c.key) << c.runs[0] << " " << c.runs.size();
  }
}

}  // namespace
