// A refused QX_ value's error is one line, however odd or long the value, and a number is
// digits only: what fuzzing the parsers and writing their values back showed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "tests/support/text_checks.h"

namespace app {
namespace {

using qx_test::has_control;

// Parses `value` as a Setting, for a table of parsers; true when it is taken.
template <typename Setting, bool (*Parse)(const char*, Setting&, std::string&)>
bool takes(const char* value, std::string& error) {
  Setting setting{};
  return Parse(value, setting, error);
}

TEST(SettingsErrors, RefusedValuesAreQuotedEscapedAndCut) {
  struct Parser {
    const char* variable;
    bool (*parse)(const char* value, std::string& error);
  };
  const Parser parsers[] = {
      {"QX_LINE", takes<LineSetting, parse_line>},
      {"QX_KEYS", takes<std::vector<pc::ScriptedKey>, parse_keys>},
      {"QX_CONSOLE", takes<ConsoleEncoding, parse_console>},
      {"QX_SKIP", takes<bool, parse_skip>},
      {"QX_REALTIME", takes<RealTime, parse_real_time>},
  };
  const std::string long_value(10'000, 'z');
  std::string embeddings;  // U+202B, escaped byte by byte
  for (int i = 0; i < 200; ++i) embeddings += "\xe2\x80\xab";
  for (const Parser& parser : parsers) {
    for (const std::string& value :
         {std::string("on\n"), std::string("\x04off"), std::string("\x1b[2J"),
          std::string("1:\tESC"), long_value, embeddings}) {
      SCOPED_TRACE(std::string(parser.variable) + "=" + value.substr(0, 20));
      std::string error;
      EXPECT_FALSE(parser.parse(value.c_str(), error));
      EXPECT_EQ(error.rfind(std::string(parser.variable) + "=", 0), 0u) << error;
      EXPECT_FALSE(has_control(error)) << error;
      EXPECT_LT(error.size(), 1024u) << error.size() << " bytes";
    }
  }
}

// A GPIO line's number is digits only, as a key's hex byte is.
TEST(SettingsErrors, GpioLineNumbersAreDigitsOnly) {
  for (const char* value : {"gpio:chip: 17", "gpio:chip:+17", "gpio:chip:-0", "gpio:chip:\t5"}) {
    SCOPED_TRACE(value);
    LineSetting line;
    std::string error;
    EXPECT_FALSE(parse_line(value, line, error)) << "taken as line " << line.gpio_line;
  }
}

}  // namespace
}  // namespace app
