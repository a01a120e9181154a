// The program's screen on a UTF-8 terminal: every byte of code page 866 as a PC screen shows
// it. The letters are checked against the C library's own CP866 converter, not against our
// table.
#include "app/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/cp866.h"

namespace app {
namespace {

std::string shown(std::uint8_t byte) {
  return cp866_to_utf8(&byte, 1);
}

TEST(Screen, LettersAndSymbolsAreTheCodePagesOwn) {
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;  // the converter gives DEL; the screen draws ⌂
    SCOPED_TRACE(byte);
    EXPECT_EQ(shown(static_cast<std::uint8_t>(byte)),
              qx_test::cp866_text(std::string(1, static_cast<char>(byte))));
  }
  EXPECT_EQ(shown(0x7F), "⌂");
}

TEST(Screen, ControlCodesShowAsTheScreensGlyphsButThoseThatActStayAsTheyAre) {
  struct Case {
    std::uint8_t byte;
    const char* text;
  };
  const Case cases[] = {
      {1, "☺"},  {5, "♣"},  {30, "▲"},  {31, "▼"},  // the keys that are not characters
      {2, "☻"},  {3, "♥"},  {16, "►"},  {0, " "},   {7, "\a"},
      {8, "\b"}, {9, "\t"}, {10, "\n"}, {13, "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.byte});
    EXPECT_EQ(shown(c.byte), c.text);
  }
}

TEST(Screen, TextOfSeveralBytesIsTheirGlyphsInOrder) {
  EXPECT_EQ(cp866_to_utf8(std::string("\x8f\x01+\x1e\n")), "П☺+▲\n");
}

}  // namespace
}  // namespace app
