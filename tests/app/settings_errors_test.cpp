// A refused QX_ value's error is one line, however odd or long the value: what fuzzing the
// parsers found.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"

namespace app {
namespace {

bool has_control(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Disabled: app/settings.cpp puts a refused value into its error as it stands. Enable when
// refused values are quoted escaped and cut (and set qx_fuzz::kSettingsEchoRawValues in
// fuzz/known_faults.h to false).
TEST(SettingsErrors, DISABLED_RefusedValuesAreQuotedEscapedAndCut) {
  struct Parser {
    const char* variable;
    std::function<bool(const char*, std::string&)> parse;
  };
  const std::vector<Parser> parsers = {
      {"QX_LINE",
       [](const char* v, std::string& e) {
         LineSetting s;
         return parse_line(v, s, e);
       }},
      {"QX_KEYS",
       [](const char* v, std::string& e) {
         std::vector<pc::ScriptedKey> s;
         return parse_keys(v, s, e);
       }},
      {"QX_CONSOLE",
       [](const char* v, std::string& e) {
         ConsoleEncoding s;
         return parse_console(v, s, e);
       }},
      {"QX_SKIP",
       [](const char* v, std::string& e) {
         bool s;
         return parse_skip(v, s, e);
       }},
      {"QX_REALTIME",
       [](const char* v, std::string& e) {
         RealTime s;
         return parse_real_time(v, s, e);
       }},
  };
  const std::string long_value(10'000, 'z');
  for (const Parser& parser : parsers) {
    for (const std::string& value : {std::string("on\n"),
                                     std::string("o\x04"
                                                 "f"),
                                     std::string("\x1b[2J"), std::string("1:\tESC"), long_value}) {
      SCOPED_TRACE(std::string(parser.variable) + "=" + value.substr(0, 20));
      std::string error;
      EXPECT_FALSE(parser.parse(value.c_str(), error));
      EXPECT_EQ(error.rfind(std::string(parser.variable) + "=", 0), 0u) << error;
      EXPECT_FALSE(has_control(error)) << error;
      EXPECT_LT(error.size(), 1024u) << error.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace app
