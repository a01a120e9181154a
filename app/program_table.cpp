#include "app/program_table.h"

namespace app {

// The table file's limits are the program's (its times and window: tests/app).
static_assert(lines::kTableKeysMax == kTableEntries);
static_assert(lines::kTableRunSlots == sizeof(symbol::Times) / sizeof(symbol::Times[0]));
static_assert(lines::kTableRunsMax < lines::kTableRunSlots && lines::kTableRunsMax % 2 == 1);

pc::GivenTable given_table_of(const lines::KeyTable& table) {
  pc::GivenTable given;
  for (const lines::TableKey& key : table.keys) {
    given.keys.push_back(pc::GivenKey{key.byte, key.runs});
  }
  given.window_low = table.window_low;
  given.window_high = table.window_high;
  return given;
}

void build_program_table(const pc::GivenTable* given, symbol table[kTableEntries]) {
  BuildTable(table);
  if (given == nullptr || given->keys.empty()) return;
  // As TakeGivenTable does: every entry emptied, then the given keys' runs made ticks.
  const double none[lines::kTableRunSlots] = {};
  for (int i = 0; i < kTableEntries; ++i) SetEntry(&table[i], 0, none, lines::kTableRunSlots);
  for (std::size_t i = 0; i < given->keys.size() && i < kTableEntries; ++i) {
    double seconds[lines::kTableRunSlots] = {};
    for (std::size_t n = 0; n < given->keys[i].seconds.size() && n < lines::kTableRunSlots; ++n) {
      seconds[n] = given->keys[i].seconds[n];
    }
    SetEntry(&table[i], given->keys[i].view, seconds, lines::kTableRunSlots);
  }
  windowLow = given->window_low;
  windowHigh = given->window_high;
}

}  // namespace app
