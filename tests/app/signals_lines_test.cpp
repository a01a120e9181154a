// The way out at once writes the program's text in its own 80-character lines: each line but
// the last followed by CR LF, none after a text that fills its last line exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/signals.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "pc/pc.h"

namespace app {
namespace {

TEST(SignalsLinesDeathTest, TextIsCutIntoLinesOf80AtEachLength) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string path =
      testing::TempDir() + "signals_lines_" + std::to_string(getpid()) + ".txt";
  struct Case {
    std::size_t length;
    std::string expected;  // in lines of x, y, x, ... (one letter a line)
  };
  const std::string x80(80, 'x');
  const std::string y80(80, 'y');
  const Case cases[] = {
      {0, ""},
      {1, "x"},
      {79, std::string(79, 'x')},
      {80, x80},
      {81, x80 + "\r\ny"},
      {159, x80 + "\r\n" + std::string(79, 'y')},
      {160, x80 + "\r\n" + y80},
      {161, x80 + "\r\n" + y80 + "\r\nx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += (i / 80) % 2 == 0 ? 'x' : 'y';
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
          pc::Pc machine;
          pc::CaptureConsole console;
          pc::DosServices dos_services(console);
          StopSignals signals(0);  // every repeat is past the window
          const std::int16_t file = dos_services.file_create(path.c_str());
          auto* block = static_cast<std::uint8_t*>(dos_services.allocate(1'000));
          if (file < 0 || block == nullptr) std::_Exit(5);
          text.copy(reinterpret_cast<char*>(block), text.size());
          signals.keep_text(&dos_services.holdings());
          signals.target(&machine);
          raise(SIGTERM);
          raise(SIGTERM);
          std::_Exit(4);  // not reached
        },
        testing::KilledBySignal(SIGTERM), "");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.expected);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace app
