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

TEST(FileNames, EveryByteOfTheCodePageGoesThereAndBack) {
  // The host's name of every byte, the C library's conversion for the upper half; the
  // program's name of it is that byte again.
  for (int byte = 1; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::string program(1, static_cast<char>(byte));
    const std::string host = byte < 0x80 ? program : qx_test::cp866_text(program);
    EXPECT_EQ(cp866_name_to_utf8(program), host);
    std::string back;
    std::string missing;
    ASSERT_TRUE(utf8_name_to_cp866(host, back, missing)) << missing;
    EXPECT_EQ(back, program);
  }
  std::string name;
  std::string missing;
  ASSERT_TRUE(utf8_name_to_cp866("/tmp/Отчёт №2.txt", name, missing));
  EXPECT_EQ(name,
            "/tmp/\x8e\xe2\xe7\xf1\xe2 \xfc"
            "2.txt");
  EXPECT_EQ(cp866_name_to_utf8(name), "/tmp/Отчёт №2.txt");
}

TEST(FileNames, NamesTheCodePageCannotHoldAreRefused) {
  struct Case {
    const char* name;
    const char* missing;  // the first character it cannot hold, or byte that is not UTF-8
  };
  const Case cases[] = {
      {"отчёт-ア.txt", "ア"},
      // The screen's glyphs of the control codes are no names of them.
      {"☺.txt", "☺"},
      {"caf\xc3\xa9.txt", "é"},
      // Not UTF-8 at all.
      {"\xff\xfe.txt", "\xff"},
      {"\xd0.txt", "\xd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "before";
    std::string missing;
    EXPECT_FALSE(utf8_name_to_cp866(c.name, name, missing));
    EXPECT_EQ(missing, c.missing);
  }
}

}  // namespace
}  // namespace app
