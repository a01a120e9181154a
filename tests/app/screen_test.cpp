// The program's screen on a UTF-8 terminal: every byte of code page 866 as a PC screen shows
// it. The letters are checked against the C library's own CP866 converter, not against our
// table.
#include "app/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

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

namespace {

// What the pipe's reader has been given since it last looked.
std::string drained(int fd) {
  std::string got;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// A replay's screen in blocks: nothing goes out while a block is young and has room; then the
// same bytes as at once, in order: when a block has waited by the next write or second of the
// clock, when it is full, through the handler's call and at reception's end; a text larger
// than a block goes out whole.
TEST(Screen, AReplaysTextGoesOutInBlocksAndTheSameBytes) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  std::string expected;
  std::string all;
  const auto new_bytes = [&] {
    const std::string got = drained(ends[0]);
    all += got;
    return got;
  };
  {
    app::FdConsole console(ends[1], app::ConsoleEncoding::utf8);
    console.write_in_blocks();
    const auto show = [&](const std::string& cp866) {
      console.write(reinterpret_cast<const std::uint8_t*>(cp866.data()), cp866.size());
      expected += app::cp866_to_utf8(cp866);
    };
    show("01\x8f\x01");
    EXPECT_EQ(new_bytes(), "");
    std::this_thread::sleep_for(std::chrono::nanoseconds(app::FdConsole::kBlockWaitNs));
    show("2");
    EXPECT_EQ(new_bytes(), "01\u041f\u263a2");
    show("3");
    EXPECT_EQ(new_bytes(), "");
    std::this_thread::sleep_for(std::chrono::nanoseconds(app::FdConsole::kBlockWaitNs));
    console.tick(0);
    EXPECT_EQ(new_bytes(), "3");
    for (std::size_t shown = 0; shown <= app::FdConsole::kBlockBytes; shown += 100) {
      show(std::string(100, 'x'));
    }
    EXPECT_GE(new_bytes().size(), app::FdConsole::kBlockBytes - 100);
    show(std::string(3 * app::FdConsole::kBlockBytes, 'y'));
    show("4");
    app::write_held_screen();
    EXPECT_EQ(new_bytes().back(), '4');
    show("5");
    console.reception_over();
    EXPECT_EQ(new_bytes(), "5");
  }
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_TRUE(all == expected);
}

}  // namespace
