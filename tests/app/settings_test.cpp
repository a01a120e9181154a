// The QX_ variables as the launcher reads them: every form each one takes, and the one line
// that refuses the rest.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace app {
namespace {

// A refusal is one line that names the variable.
void expect_refused(bool parsed, const std::string& error, const char* variable) {
  // The error arrives by reference, so a caller may run the parser inside the same call: its text
  // is read here, after that parser has filled it.
  EXPECT_FALSE(parsed);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The name must be followed directly by '=', and nothing may come before it.
  EXPECT_EQ(error.rfind(std::string(variable) + "=", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(Settings, KeysTakeEveryNameHexByteAndCharacter) {
  struct Case {
    const char* key;
    std::uint8_t byte;
  };
  // Names and the 0x prefix are taken in any case, but a single character keeps its own: 'A' stays
  // 'A'. Hex covers the whole byte range, 0x00 and 0xff included.
  const Case cases[] = {
      {"ESC", 27},
      {"ENTER", 13},
      {"SPACE", ' '},
      {"TAB", 9},
      {"BS", 8},
      {"COMMA", ','},
      // A name in any case.
      {"esc", 27},
      {"Enter", 13},
      {"0x1b", 27},
      {"0X1B", 27},
      {"0xff", 255},
      {"0x00", 0},
      {"x", 'x'},
      {"A", 'A'},
      {"~", '~'},
      {"!", '!'},
      // Any character the PC's screen shows, as its code page 866 byte.
      {"П", 0x8F},
      {"я", 0xEF},
      {"Ё", 0xF0},
      {"☺", 1},
      {"▲", 30},
      {"⌂", 0x7F},
      {"░", 0xB0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Made anew for each case, so the size check below counts this value's keys alone.
    std::vector<pc::ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parse_keys((std::string("1:") + c.key).c_str(), keys, error)) << error;
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key, c.byte);
    EXPECT_EQ(keys[0].at, pc::seconds(1));
  }
}

TEST(Settings, KeyTimesAreSecondsRoundedUpToTheNextUnit) {
  struct Case {
    const char* time;
    pc::Units at;
  };
  // Times may leave out the whole part (.5) and carry up to nine decimals. The limit itself is
  // accepted, with or without a fraction of zeros; the refusals further down begin one billionth
  // of a second above it.
  const Case cases[] = {
      {"0", 0},
      {"2.5", pc::seconds(2) + pc::kUnitsPerSecond / 2},
      {"0.000001", pc::kUnitsPerMicrosecond},
      {"0.000000001", 60},  // 59.659 units, rounded up
      {"0.0000001", 5966},  // 5965.9

      {".5", pc::kUnitsPerSecond / 2},
      {"1000000", pc::seconds(1'000'000)},
      {"1000000.000000000", pc::seconds(1'000'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    std::vector<pc::ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parse_keys((std::string(c.time) + ":x").c_str(), keys, error)) << error;
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].at, c.at);
  }
}

// Keys stay in the order written and are not sorted by time: the one at second 0 comes last in the
// value and last in the vector. A comma splits the parts, so the comma key has to be given by its
// name.
TEST(Settings, KeysInOrderSeparatedByCommas) {
  std::vector<pc::ScriptedKey> keys;
  std::string error;
  ASSERT_TRUE(parse_keys("2.5:x,12.5:ESC,0:COMMA", keys, error)) << error;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key, 'x');
  EXPECT_EQ(keys[1].key, 27);
  EXPECT_EQ(keys[1].at, pc::seconds(12) + pc::kUnitsPerSecond / 2);
  EXPECT_EQ(keys[2].key, ',');
}

TEST(Settings, KeysThatAreNotTimeAndKeyAreRefused) {
  // Each value breaks one rule of TIME:KEY. A hex byte needs exactly two hex digits with no sign
  // or space, a point needs a digit after it, and ten decimals are one too many. Only one
  // character may stand for a key, and a lone \x80 is not UTF-8. The 21-digit time is beyond 64
  // bits, so it must be refused and not wrap round to a small number.
  const char* cases[] = {
      "soon:ESC",
      "1",
      "1:",
      ":x",
      "1:xy",
      "1:0x1",
      "1:0xG1",
      "1:0x-1",
      "1:0x+1",
      "1:0x 1",
      "1: ",
      "5.:x",
      "1.0123456789:x",
      "1000001:x",
      "-1:x",
      "1:x,",
      "1:x,,2:y",
      "1:\x80",
      "1:ア",
      "1:ПС",
      "1:\u00a0",
      // Past the last time a key may be typed at.
      "1000000.5:x",
      "1000000.000000001:x",
      "999999999999999999999:x",
  };
  for (const char* value : cases) {
    SCOPED_TRACE(value);
    std::vector<pc::ScriptedKey> keys;
    std::string error;
    expect_refused(parse_keys(value, keys, error), error, "QX_KEYS");
  }
}

TEST(Settings, LineTakesEachForm) {
  struct Case {
    const char* value;
    LineKind kind;
    const char* argument;
    unsigned gpio_line;
  };
  const Case cases[] = {
      {"vcd:capture.vcd", LineKind::vcd, "capture.vcd", 0},
      {"vcd:capture.vcd#TXD", LineKind::vcd, "capture.vcd#TXD", 0},
      {"handset:0123", LineKind::handset, "0123", 0},
      {"parport:/dev/parport1", LineKind::parport, "/dev/parport1", 0},
      {"gpio:gpiochip0:17", LineKind::gpio, "gpiochip0", 17},
      {"gpio:/dev/gpiochip1:0", LineKind::gpio, "/dev/gpiochip1", 0},
      {"gpio:a:b:65535", LineKind::gpio, "a:b", 65535},
      {"shm:/dev/shm/qx_line", LineKind::shared, "/dev/shm/qx_line", 0},
      // A form's name in any case; what follows it as it is.
      {"VCD:Capture.VCD", LineKind::vcd, "Capture.VCD", 0},
      {"Handset:Ab", LineKind::handset, "Ab", 0},
      {"sigrok:fx2lafw:samplerate=2m#D0", LineKind::sigrok_capture, "fx2lafw:samplerate=2m#D0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LineSetting line;
    std::string error;
    ASSERT_TRUE(parse_line(c.value, line, error)) << error;
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.argument, c.argument);
    EXPECT_EQ(line.gpio_line, c.gpio_line);
  }
  LineSetting unset;
  std::string error;
  // A null pointer stands for a variable that is not set, and it succeeds with the host's parallel
  // port. An empty string is a value that was set, and the next test expects it to be refused.
  ASSERT_TRUE(parse_line(nullptr, unset, error));
  EXPECT_EQ(unset.kind, LineKind::host_parport);
}

TEST(Settings, LinesThatAreNoneOfTheFormsAreRefused) {
  // A form with nothing after its colon is refused, as is a gpio value lacking its chip or its
  // number. 65536 is one above the highest line number taken, and 'VCDx.vcd' starts with a form's
  // letters but has no colon.
  const char* cases[] = {
      "serial:/dev/ttyS0", "vcd:",     "handset:",   "parport:",    "shm:",
      "gpio:gpiochip0",    "gpio::17", "gpio:chip:", "gpio:chip:x", "gpio:chip:65536",
      "gpio:chip:-1",      "VCDx.vcd", "",           "sigrok:",
  };
  for (const char* value : cases) {
    SCOPED_TRACE(value);
    LineSetting line;
    std::string error;
    expect_refused(parse_line(value, line, error), error, "QX_LINE");
  }
}

TEST(Settings, ConsoleAndSwitchesTakeTheirNamesOnly) {
  // For a refused value the encoding is only a filler: it picks the starting value below and is
  // not compared.
  struct Case {
    const char* value;
    bool accepted;
    ConsoleEncoding encoding;
  };
  for (const Case& c :
       {Case{"utf8", true, ConsoleEncoding::utf8}, Case{"utf-8", true, ConsoleEncoding::utf8},
        Case{"UTF-8", true, ConsoleEncoding::utf8}, Case{"cp866", true, ConsoleEncoding::cp866},
        Case{"UTF8", true, ConsoleEncoding::utf8}, Case{"Utf8", true, ConsoleEncoding::utf8},
        Case{"CP866", true, ConsoleEncoding::cp866}, Case{"cp-866", true, ConsoleEncoding::cp866},
        Case{"utf16", false, {}}, Case{"koi8", false, {}}, Case{"", false, {}}}) {
    SCOPED_TRACE(c.value);
    // Starts as the encoding that is not expected, so a parser that returned true without storing
    // its result would fail the comparison.
    ConsoleEncoding encoding =
        c.encoding == ConsoleEncoding::utf8 ? ConsoleEncoding::cp866 : ConsoleEncoding::utf8;
    std::string error;
    if (c.accepted) {
      ASSERT_TRUE(parse_console(c.value, encoding, error)) << error;
      EXPECT_EQ(encoding, c.encoding);
    } else {
      expect_refused(parse_console(c.value, encoding, error), error, "QX_CONSOLE");
    }
  }
  struct Switch {
    const char* value;
    bool accepted;
    bool on;
  };
  for (const Switch& c :
       {Switch{"on", true, true}, Switch{"off", true, false}, Switch{"ON", true, true},
        Switch{"Off", true, false}, Switch{"yes", false, false}, Switch{"1", false, false},
        Switch{"", false, false}, Switch{"onn", false, false}}) {
    SCOPED_TRACE(c.value);
    // Starts opposite to the expected switch for the same reason; the real-time setting starts as
    // automatic, which is neither of the two expected results.
    bool skip = !c.on;
    RealTime real_time = RealTime::automatic;
    std::string error;
    if (c.accepted) {
      EXPECT_TRUE(parse_skip(c.value, skip, error));
      EXPECT_EQ(skip, c.on);
      EXPECT_TRUE(parse_real_time(c.value, real_time, error));
      EXPECT_EQ(real_time, c.on ? RealTime::on : RealTime::off);
    } else {
      expect_refused(parse_skip(c.value, skip, error), error, "QX_SKIP");
      // The error still holds the QX_SKIP refusal here. The prefix check passes only if this
      // parser replaces that text and does not append to it.
      expect_refused(parse_real_time(c.value, real_time, error), error, "QX_REALTIME");
    }
  }
}

TEST(Settings, ValuesInErrorsAreQuotedEscapedAndCut) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const std::string long_value(5000, 'a');
  // A quote or backslash gets a backslash before it, and control or non-UTF-8 bytes become \x with
  // two lower-case hex digits. The cut never splits a character: after 63 letters the first
  // two-byte П is still shown whole, making 64 characters in 65 bytes, and the second is dropped.
  // The dots stand outside the closing quote.
  const Case cases[] = {
      {"vcd:x.vcd", "'vcd:x.vcd'"},
      {"handset:\xd0\x9f\xe2\x98\xba", "'handset:\xd0\x9f\xe2\x98\xba'"},  // UTF-8 as it is
      {"a\x1b[31mb\nc\x7f", "'a\\x1b[31mb\\x0ac\\x7f'"},
      {"it's \\", "'it\\'s \\\\'"},
      {"\xff\xd0", "'\\xff\\xd0'"},           // not UTF-8
      {"\xc2\x9b", "'\\xc2\\x9b'"},           // a C1 control code
      {"\xe2\x80\xae", "'\\xe2\\x80\\xae'"},  // right-to-left override
      {long_value, "'" + std::string(64, 'a') + "'..."},
      {std::string(63, 'a') + "\xd0\x9f\xd0\x9f", "'" + std::string(63, 'a') + "\xd0\x9f'..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 80));
    EXPECT_EQ(quoted_value(c.value), c.shown);
  }
}

// Unlike a quoted value, a whole line gets no quotes around it and no cut, and its own quotes and
// backslashes stay as they are. Text that was already escaped is therefore not escaped twice.
TEST(Settings, LinesAreMadePrintableWhole) {
  EXPECT_EQ(printable_line("x.vcd: cannot open: 'a\x1b[2J\\b' \xd0\x9f\xff"),
            "x.vcd: cannot open: 'a\\x1b[2J\\b' \xd0\x9f\\xff");
  const std::string long_line(10'000, 'l');
  EXPECT_EQ(printable_line(long_line), long_line);
}

TEST(Settings, RefusalsShowTheValueOnOneShortLine) {
  const std::string long_value(100'000, '7');
  struct Case {
    const char* variable;
    std::string value;
  };
  // The QX_SKIP literal is written in two pieces because a hex escape takes every hex digit that
  // follows: joined up, the letters ff would become part of the \x08 before them.
  const Case cases[] = {
      {"QX_LINE", "serial:\x1b]0;title\x07"},
      {"QX_LINE", "serial:" + long_value},
      {"QX_LINE", "gpio:\x1b[2J:x"},
      {"QX_LINE", "vcd:" + long_value},
      {"QX_KEYS", "1:x,2:\x1b[2J"},
      {"QX_KEYS", "1:" + long_value},
      {"QX_KEYS", long_value + ":x"},
      {"QX_CONSOLE", "utf8\r\nUTF-8"},
      {"QX_CONSOLE", long_value},
      {"QX_SKIP",
       "on\x08\x08"
       "ff"},
      {"QX_REALTIME", long_value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value.substr(0, 40));
    std::string error;
    bool parsed = true;
    // Held as a string so that == compares the text; two const char pointers would be compared by
    // address.
    const std::string variable = c.variable;
    if (variable == "QX_LINE") {
      LineSetting line;
      parsed = parse_line(c.value.c_str(), line, error);
    } else if (variable == "QX_KEYS") {
      std::vector<pc::ScriptedKey> keys;
      parsed = parse_keys(c.value.c_str(), keys, error);
    } else if (variable == "QX_CONSOLE") {
      ConsoleEncoding console = ConsoleEncoding::utf8;
      parsed = parse_console(c.value.c_str(), console, error);
    } else if (variable == "QX_SKIP") {
      bool skip = true;
      parsed = parse_skip(c.value.c_str(), skip, error);
    } else {
      // The last branch takes whatever name is left, so a row for another variable needs its own
      // branch above or it would be parsed as QX_REALTIME.
      RealTime real_time = RealTime::automatic;
      parsed = parse_real_time(c.value.c_str(), real_time, error);
    }
    expect_refused(parsed, error, c.variable);
    // Stricter than the shared check, which stops at '=': the quoted value has to open right after
    // it.
    EXPECT_EQ(error.rfind(variable + "='", 0), 0u) << error;
    // Holds for the values of 100,000 digits too, so the whole message has to stay short, not just
    // one quoted part of it.
    EXPECT_LT(error.size(), 400u) << error;
    for (const char byte : error) {
      // Where char is signed, a UTF-8 byte such as 0xD0 is negative and would count as below 0x20
      // without the cast.
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) << error;
    }
  }
}

}  // namespace
}  // namespace app
