// The program's text kept in its file as it grows: at every moment the file is laid out as
// the final file of the text so far (lines of the program's length, CR LF after each but the
// last), whatever the steps it grew by, and a replaced last byte is written again.
#include "pc/kept_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The final file of `text` in lines of `length`.
std::string laid_out(const std::string& text, std::size_t length) {
  std::string file;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % length == 0) file += "\r\n";
    file += text[i];
  }
  return file;
}

std::string file_of(int fd) {
  std::string bytes;
  char block[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, block, sizeof block, at);
    if (got <= 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(got));
    at += got;
  }
}

TEST(KeptText, TheFileIsTheFinalLayoutOfTheTextSoFarAtEveryStep) {
  struct Case {
    const char* what;
    std::vector<std::size_t> steps;  // the text's length at each write
  };
  const Case cases[] = {
      {"a key at a time across a line's end", {1, 2, 79, 80, 81, 82}},
      {"whole lines at once", {80, 160, 240}},
      {"many lines at once, then one byte", {1, 250, 251}},
      {"no new text", {0, 5, 5}},
  };
  const std::string all = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('0' + i % 10);
    return text;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char name[] = "/tmp/qx_kept_text_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    std::vector<std::uint8_t> text(all.begin(), all.end());
    std::uint16_t count = 0;
    pc::KeptText kept;
    kept.keep(fd, text.data(), &count, 80);
    for (const std::size_t step : c.steps) {
      count = static_cast<std::uint16_t>(step);
      EXPECT_TRUE(kept.write_new());
      EXPECT_EQ(file_of(fd), laid_out(all.substr(0, step), 80)) << step;
    }
    ::close(fd);
  }
}

TEST(KeptText, ALastByteReplacedIsWrittenAgain) {
  // A frame that matches no key: "(3.78 " becomes "(3.78)", the length the same.
  char name[] = "/tmp/qx_kept_text_XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string shown(79, 'x');
  shown += "(3.78 ";
  std::vector<std::uint8_t> text(shown.begin(), shown.end());
  std::uint16_t count = static_cast<std::uint16_t>(text.size());
  pc::KeptText kept;
  kept.keep(fd, text.data(), &count, 80);
  ASSERT_TRUE(kept.write_new());
  text.back() = ')';
  ASSERT_TRUE(kept.write_new());
  shown.back() = ')';
  EXPECT_EQ(file_of(fd), laid_out(shown, 80));
  ::close(fd);
}

TEST(KeptText, AWriteThatFailsEndsTheKeeping) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> text(10, '1');
  std::uint16_t count = 10;
  pc::KeptText kept;
  kept.keep(fd, text.data(), &count, 80);
  EXPECT_FALSE(kept.write_new());
  EXPECT_FALSE(kept.kept());
  ::close(fd);
}

}  // namespace
