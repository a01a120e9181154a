// A refused QX_ value's error is one line, however odd or long the value, and a number is
// digits only: what fuzzing the parsers and writing their values back showed.
#include <gtest/gtest.h>

#include <fstream>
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
  // Parse is a template argument, so each instance is a plain function that fits Parser::parse,
  // whatever type it parses into. The parsed value is dropped; only the verdict and the error are
  // kept.
  return Parse(value, setting, error);
}

struct Parser {
  const char* variable;
  bool (*parse)(const char* value, std::string& error);
};

TEST(SettingsErrors, RefusedValuesAreQuotedEscapedAndCut) {
  const Parser parsers[] = {
      {"QX_LINE", takes<LineSetting, parse_line>},
      {"QX_KEYS", takes<std::vector<pc::ScriptedKey>, parse_keys>},
      {"QX_CONSOLE", takes<ConsoleEncoding, parse_console>},
      {"QX_SKIP", takes<bool, parse_skip>},
      {"QX_REALTIME", takes<RealTime, parse_real_time>},
      {"QX_RECORD", takes<std::string, parse_record>},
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

// A refusal names the part that is wrong, and what the value probably meant.
TEST(SettingsErrors, RefusalsNameThePartThatIsWrongAndWhatToDo) {
  const std::string dir = ::testing::TempDir();
  const std::string vcd = dir + "settings_capture.vcd";
  const std::string session = dir + "settings_capture.dat";
  std::ofstream(vcd) << "$timescale 1 us $end\n";
  std::ofstream(session, std::ios::binary) << "PK\x03\x04 a zip archive";
  const std::string forms =
      " (the forms: vcd:PATH[#SIGNAL], sr:PATH[#CHANNEL], handset:KEYS, parport:DEVICE, "
      "gpio:CHIP:LINE, shm:PATH or sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL])";
  const std::string keys = "ESC, ENTER, SPACE, TAB, BS, COMMA, 0xHH or one character";
  struct Case {
    const char* variable;
    std::string value;
    std::string error;  // after VARIABLE=
  };
  const Case cases[] = {
      {"QX_LINE", vcd,
       "'" + vcd + "': a file, with no form before it: to replay it, QX_LINE='vcd:" + vcd + "'" +
           forms},
      {"QX_LINE", vcd + "#TXD",
       "'" + vcd + "#TXD': a file, with no form before it: to replay it, QX_LINE='vcd:" + vcd +
           "#TXD'" + forms},
      {"QX_LINE", session,
       "'" + session + "': a file, with no form before it: to replay it, QX_LINE='sr:" + session +
           "'" + forms},
      // Not there: the form its name asks for, and a name that asks for none.
      {"QX_LINE", dir + "settings_missing.vcd",
       "'" + dir + "settings_missing.vcd': no form before it: to replay it, QX_LINE='vcd:" + dir +
           "settings_missing.vcd'" + forms},
      {"QX_LINE", dir + "settings_missing.txt",
       "'" + dir +
           "settings_missing.txt': unknown line (use vcd:PATH[#SIGNAL], sr:PATH[#CHANNEL], "
           "handset:KEYS, parport:DEVICE, gpio:CHIP:LINE, shm:PATH or "
           "sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL])"},
      {"QX_KEYS", "1:x,2", "'1:x,2': '2' has no ':' between its time and its key, as 12.5:ESC"},
      {"QX_KEYS", "soon:ESC",
       "'soon:ESC': 'soon:ESC': the time 'soon' is not seconds from 0 to 1000000 (at most 9 "
       "decimals, as 12.5)"},
      {"QX_KEYS", "1:x,2:ESCAPE",
       "'1:x,2:ESCAPE': '2:ESCAPE': the key 'ESCAPE' is none of " + keys},
      {"QX_KEYS", "1:", "'1:': '1:': no key after ':' (" + keys + ")"},
      {"QX_KEYS", "1:x,,2:y", "'1:x,,2:y': an empty part (a comma too many?)"},
      {"QX_CONSOLE", "koi8", "'koi8': use utf8 or cp866"},
      {"QX_RECORD", "capture.vcd.gz",
       "'capture.vcd.gz': name a file ending in .vcd (a VCD) or .sr (a sigrok session)"},
  };
  const Parser parsers[] = {
      {"QX_LINE", takes<LineSetting, parse_line>},
      {"QX_KEYS", takes<std::vector<pc::ScriptedKey>, parse_keys>},
      {"QX_CONSOLE", takes<ConsoleEncoding, parse_console>},
      {"QX_RECORD", takes<std::string, parse_record>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (const Parser& parser : parsers) {
      if (std::string(parser.variable) != c.variable) continue;
      std::string error;
      EXPECT_FALSE(parser.parse(c.value.c_str(), error));
      EXPECT_EQ(error, std::string(c.variable) + "=" + c.error);
    }
  }
}

// A GPIO line's number is digits only, as a key's hex byte is.
TEST(SettingsErrors, GpioLineNumbersAreDigitsOnly) {
  // The C library's strtol family skips leading blanks and takes a sign, so it would read these as
  // 17, 17, 0 and 5. The parser has to look at the characters themselves.
  for (const char* value : {"gpio:chip: 17", "gpio:chip:+17", "gpio:chip:-0", "gpio:chip:\t5"}) {
    SCOPED_TRACE(value);
    LineSetting line;
    std::string error;
    EXPECT_FALSE(parse_line(value, line, error)) << "taken as line " << line.gpio_line;
  }
}

}  // namespace
}  // namespace app
