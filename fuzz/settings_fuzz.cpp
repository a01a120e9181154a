// The parsers of the QX_ variables on any value. None crashes; a value refused gets an error
// of one line that names the variable; a value taken, written back in its plain form, is
// taken again as the same setting, and that form is a fixed point.
//
// The input: a byte choosing the variable (QX_LINE, QX_KEYS, QX_CONSOLE, QX_SKIP,
// QX_REALTIME), then the value (up to a NUL, as in the environment).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.h"
#include "fuzz/byte_reader.h"
#include "fuzz/check.h"
#include "pc/key_feed.h"
#include "pc/units.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::escaped;

std::string format(const app::LineSetting& line) {
  switch (line.kind) {
    case app::LineKind::vcd:
      return "vcd:" + line.argument;
    case app::LineKind::sigrok_session:
      return "sr:" + line.argument;
    case app::LineKind::sigrok_capture:
      return "sigrok:" + line.argument;
    case app::LineKind::handset:
      return "handset:" + line.argument;
    case app::LineKind::parport:
      return "parport:" + line.argument;
    case app::LineKind::shared:
      return "shm:" + line.argument;
    case app::LineKind::gpio:
      return "gpio:" + line.argument + ":" + std::to_string(line.gpio_line);
    case app::LineKind::host_parport:
      break;
  }
  qx_fuzz::fail("QX_LINE taken as the host's port");
}

bool same(const app::LineSetting& a, const app::LineSetting& b) {
  return a.kind == b.kind && a.argument == b.argument && a.gpio_line == b.gpio_line;
}

// A time as "S.NNNNNNNNN": the nanoseconds whose units, rounded up, are the time's.
std::string format_seconds(pc::Units at) {
  constexpr pc::Units kPerMicrosecond = pc::kUnitsPerMicrosecond;
  const pc::Units whole = at / pc::kUnitsPerSecond;
  const pc::Units rest = at % pc::kUnitsPerSecond;
  const pc::Units near = rest * 1000 / kPerMicrosecond;
  for (pc::Units nanos = near > 0 ? near - 1 : 0; nanos <= near + 1; ++nanos) {
    if ((nanos * kPerMicrosecond + 999) / 1000 != rest) continue;
    std::string digits = std::to_string(nanos);
    return std::to_string(whole) + "." + std::string(9 - digits.size(), '0') + digits;
  }
  qx_fuzz::fail("a key time of no whole nanosecond: " + std::to_string(at) + " units");
}

std::string format(const std::vector<pc::ScriptedKey>& keys) {
  std::string text;
  for (const pc::ScriptedKey& key : keys) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!text.empty()) text += ",";
    text += format_seconds(key.at) + ":0x" + kHex[key.key >> 4] + kHex[key.key & 15];
  }
  return text;
}

bool same(const std::vector<pc::ScriptedKey>& a, const std::vector<pc::ScriptedKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].at != b[i].at || a[i].key != b[i].key) return false;
  }
  return true;
}

bool same(app::ConsoleEncoding a, app::ConsoleEncoding b) {
  return a == b;
}
bool same(bool a, bool b) {
  return a == b;
}
bool same(app::RealTime a, app::RealTime b) {
  return a == b;
}

std::string format(app::ConsoleEncoding console) {
  return console == app::ConsoleEncoding::utf8 ? "utf8" : "cp866";
}

std::string format_on_off(bool on) {
  return on ? "on" : "off";
}

std::string format(app::RealTime real_time) {
  check(real_time != app::RealTime::automatic, "QX_REALTIME taken as unset");
  return format_on_off(real_time == app::RealTime::on);
}

// A refused value is cut in its error, whatever its length.
constexpr std::size_t kLongestError = 1024;

// One variable's parser: refused with a proper error, or taken and taken again the same from
// its plain form.
template <typename Setting, typename Parse, typename Format>
void expect_sound(const char* variable, const std::string& value, Parse parse, Format format) {
  Setting setting{};
  std::string error;
  if (!parse(value.c_str(), setting, error)) {
    const std::string named = std::string(variable) + "=";
    check(error.compare(0, named.size(), named) == 0,
          std::string("the error does not name ") + variable + ": " + escaped(error));
    check(qx_fuzz::one_line(error),
          std::string("the error of ") + variable + " is not one line: " + escaped(error));
    check(error.size() <= kLongestError, std::string("the error of ") + variable + " is " +
                                             std::to_string(error.size()) + " bytes long");
    return;
  }
  const std::string plain = format(setting);
  Setting again{};
  std::string again_error;
  check(parse(plain.c_str(), again, again_error), std::string(variable) + "=" + escaped(value) +
                                                      " taken, its plain form " + escaped(plain) +
                                                      " refused: " + escaped(again_error));
  check(same(again, setting), std::string(variable) + "=" + escaped(value) +
                                  " taken, its plain form " + escaped(plain) +
                                  " is another setting");
  check(format(again) == plain, std::string(variable) + ": the plain form " + escaped(plain) +
                                    " is written back as " + escaped(format(again)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx_fuzz::ByteReader input(data, size);
  const std::size_t variable = input.choice(5);
  std::string value = input.rest();
  value = value.substr(0, value.find('\0'));
  switch (variable) {
    case 0:
      expect_sound<app::LineSetting>("QX_LINE", value, app::parse_line,
                                     [](const app::LineSetting& line) { return format(line); });
      break;
    case 1:
      expect_sound<std::vector<pc::ScriptedKey>>(
          "QX_KEYS", value, app::parse_keys,
          [](const std::vector<pc::ScriptedKey>& keys) { return format(keys); });
      break;
    case 2:
      expect_sound<app::ConsoleEncoding>(
          "QX_CONSOLE", value, app::parse_console,
          [](app::ConsoleEncoding console) { return format(console); });
      break;
    case 3:
      expect_sound<bool>("QX_SKIP", value, app::parse_skip, format_on_off);
      break;
    case 4:
      expect_sound<app::RealTime>("QX_REALTIME", value, app::parse_real_time,
                                  [](app::RealTime real_time) { return format(real_time); });
      break;
  }
  return 0;
}
