/*
 * Checks how segment and offset pairs map onto the PC's memory: byte order, the two different
 * wraps, and the layout of a stored far pointer.
 */
#include "pc/memory.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(Memory, WordsAreLittleEndianAtSegmentTimes16PlusOffset) {
  Memory memory;
  memory.write_word(0x1234, 0x0010, 0xBEEF);
  // 1234h * 16 + 10h = 12350h.
  EXPECT_EQ(memory.read_byte(0x12350), 0xEF);
  EXPECT_EQ(memory.read_byte(0x12351), 0xBE);
  EXPECT_EQ(memory.read_word(0x1235, 0x0000), 0xBEEF);  // the same place, another segment
  memory.write_word(kBdaSegment, kBdaLpt1, 0x0378);
  EXPECT_EQ(memory.read_word(0x0000, 0x0408), 0x0378);
}

TEST(Memory, AddressesWrapAtOneMebibyte) {
  Memory memory;
  // FFFF0h + 10h = 100000h, one past the top, which comes round to 0.
  memory.write_word(0xFFFF, 0x0010, 0x1122);
  EXPECT_EQ(memory.read_word(0x0000, 0x0000), 0x1122);
}

TEST(Memory, WordAtOffsetFFFFTakesItsHighByteFromOffsetZero) {
  Memory memory;
  memory.write_word(0x2000, 0xFFFF, 0xA1B2);
  // The offset wraps inside the segment: the high byte goes to 20000h, not on to 30000h.
  EXPECT_EQ(memory.read_byte(Memory::linear(0x2000, 0xFFFF)), 0xB2);
  EXPECT_EQ(memory.read_byte(Memory::linear(0x2000, 0x0000)), 0xA1);
}

TEST(Memory, FarPointerIsStoredOffsetFirst) {
  Memory memory;
  memory.write_far(0, 8 * 4, FarPtr{0xFEA5, 0xF000});
  EXPECT_EQ(memory.read_word(0, 0x20), 0xFEA5);
  EXPECT_EQ(memory.read_word(0, 0x22), 0xF000);
  const FarPtr back = memory.read_far(0, 0x20);
  EXPECT_EQ(back.offset, 0xFEA5);
  EXPECT_EQ(back.segment, 0xF000);
}

}  // namespace
}  // namespace pc
