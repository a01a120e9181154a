#include "app/program_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/protocol.h"
#include "hw/timer.h"
#include "pc/pc.h"

namespace {

// A key table is read with the program's own limits and arithmetic.
TEST(ProgramTable, TheTableFilesLimitsAreTheProgramsOwn) {
  EXPECT_EQ(lines::kRunLimitSeconds, kFrameEndSeconds);
  EXPECT_EQ(lines::kDefaultWindowLow, kWindowLow);
  EXPECT_EQ(lines::kDefaultWindowHigh, kWindowHigh);
  EXPECT_EQ(lines::kProgramTickSeconds, deltaT);
  // The tick the program measures with: the divisor its SetTimer gives counter 0.
  pc::Pc machine;
  pc::install_pc(&machine);
  SetTimer();
  pc::install_pc(nullptr);
  EXPECT_EQ(lines::kMeasuringTickSeconds, machine.pit().divisor(0) / static_cast<double>(CLC));
}

// The build's file of the built-in table gives the program exactly its built-in table.
TEST(ProgramTable, TheBuiltinTablesFileIsTheBuiltinTable) {
  std::string path = QX_READ_BINARY;
  path = path.substr(0, path.rfind('/')) + "/tables/builtin.qxt";
  lines::KeyTable table;
  std::string error;
  ASSERT_TRUE(lines::read_key_table(path, table, error)) << error;
  symbol given[kTableEntries];
  const pc::GivenTable given_table = app::given_table_of(table);
  app::build_program_table(&given_table, given);
  const double low = windowLow;
  const double high = windowHigh;
  symbol builtin[kTableEntries];
  BuildTable(builtin);
  for (int i = 0; i < kTableEntries; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(given[i].View, builtin[i].View);
    EXPECT_EQ(0, std::memcmp(given[i].Times, builtin[i].Times, sizeof builtin[i].Times));
  }
  EXPECT_EQ(low, kWindowLow);
  EXPECT_EQ(high, kWindowHigh);
}

}  // namespace
