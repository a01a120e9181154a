// The key table a run's program decodes with: its built-in codes, or those of a table file
// (QX_TABLE) that the PC gives it in their place. The program takes a given table itself
// (TakeGivenTable, through hw/dos.h); the watchers that match its frames again (the event
// stream, the gap report) build the same table here.
#pragma once

#include "decode/decode.h"
#include "lines/handset/table_file.h"
#include "pc/given_table.h"

namespace app {

// A table file's keys as the PC gives them to the program.
pc::GivenTable given_table_of(const lines::KeyTable& table);

// The table the program builds with `given` (null: none), as it builds it, the window too.
void build_program_table(const pc::GivenTable* given, symbol table[kTableEntries]);

}  // namespace app
