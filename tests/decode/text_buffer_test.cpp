/*
 * Checks when a text buffer accepts another byte: bufCnt plus 100 must stay below bufSpace. The
 * decision is tested alone at its edges, then through AppendChecked, which either stores and
 * counts the byte or leaves the buffer as it was and prints Err_NoRoom. The message is caught by a
 * capture console behind the installed DOS services.
 */
#include "decode/text_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/dos_services.h"
#include "tests/support/cp866.h"

namespace {

TEST(TextBuffer, NoRoomMessageIsCodePage866) {
  const std::string expected = "\nНет места для текста в буфере!\n";
  EXPECT_EQ(qx_test::cp866_text(Err_NoRoom), expected);
  // One byte per character, line feeds included; the same text in UTF-8 would be longer.
  EXPECT_EQ(std::string(Err_NoRoom).size(), 32u);
}

TEST(TextBuffer, HasRoomWhileMoreThanHundredBytesAreFree) {
  struct Case {
    uint16_t bufCnt;
    uint32_t bufSpace;
    uint8_t room;
  };
  // 59899 + 100 is below 60000, 59900 + 100 is not. For 65535 of 65636 the sum 65635 must not be
  // cut to 16 bits, where it would be 99.
  const Case cases[] =
      {
          {0, 60000, 1},     {59899, 60000, 1}, {59900, 60000, 0},
          {60000, 60000, 0}, {65535, 60000, 0}, {0, 101, 1},
          {1, 101, 0},       {0, 100, 0},       {0, 50, 0},  // no wrap-around below 100 bytes
          {65535, 70000, 1}, {65535, 65636, 1}, {65500, 65600, 0},
          {65499, 65600, 1},  // bufCnt + 100 past 16 bits
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bufCnt) + " of " + std::to_string(c.bufSpace));
    uint8_t byte = 0;
    TextBuffer text = {&byte, c.bufCnt, c.bufSpace};
    EXPECT_EQ(BufferHasRoom(&text), c.room);
  }
}

TEST(TextBuffer, AppendCheckedStoresOrReportsTheFullBuffer) {
  pc::CaptureConsole console;
  pc::DosServices dos_services(console);
  pc::install_dos_services(&dos_services);
  std::vector<uint8_t> storage(200, 0);
  // Counts 98 and 99 still leave room in 200 bytes, 100 does not, so the third append is the
  // refused one.
  TextBuffer text = {storage.data(), 98, 200};

  EXPECT_EQ(AppendChecked(&text, '?'), 1);
  EXPECT_EQ(AppendChecked(&text, '!'), 1);
  EXPECT_EQ(text.bufCnt, 100);
  EXPECT_EQ(storage[98], '?');
  EXPECT_EQ(storage[99], '!');
  EXPECT_EQ(console.bytes(), "");

  EXPECT_EQ(AppendChecked(&text, 'x'), 0);
  EXPECT_EQ(text.bufCnt, 100);
  EXPECT_EQ(storage[100], 0);
  EXPECT_EQ(console.bytes(), std::string(Err_NoRoom));
  pc::install_dos_services(nullptr);
}

}  // namespace
