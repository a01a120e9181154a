/*
 * Turns the QX_ environment variables into a Settings, stopping at the first value that is refused
 * with false and one line of error. read_settings clears the settings and hands the values one by
 * one to the parse_ functions, which check them and fill in their own part. The MQTT variables
 * come last and are checked against each other as well. Outside text that goes into a message is
 * first escaped by append_shown, through quoted_value or printable_line, so that it cannot break
 * the line or steer the terminal. unknown_variables stands apart: it only collects warnings about
 * QX_ names that are not read here.
 */
#include "app/settings.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lines/unicode_text.h"
#include "pc/host_time.h"

namespace app {
namespace {

// Characters a terminal acts on rather than shows: the control codes and the bidirectional
// embeddings, overrides and isolates, which reorder the rest of the line.
bool acts_on_terminal(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// Two hex digits, high half first: byte 27 is 0x1B, so it comes out as \x1b.
void append_escaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Whether a shown value stands between single quotes, so that its backslashes and single
// quotes are escaped too.
enum class Quoting { quoted, bare };

// Appends `value` as error lines show them until what it shows reaches `columns` columns (an
// escape such as \x1b counts its four); returns the bytes of `value` used.
std::size_t append_shown(std::string& out, std::string_view value, std::size_t columns,
                         Quoting quoting) {
  std::size_t i = 0;
  // The limit is looked at before each character, not after it, so an escape is never cut in half
  // but may run past the limit: with 127 columns, one begun when 126 are shown ends at 130.
  for (std::size_t shown = 0; i < value.size() && shown < columns;) {
    char32_t code = 0;
    const std::size_t length = lines::decode_utf8(value, i, code);
    // A byte that is not UTF-8 is escaped alone and passed over, so the loop moves on and the next
    // byte gets its own chance to start a character.
    if (length == 0) {
      append_escaped(out, static_cast<unsigned char>(value[i++]));
      shown += 4;
      continue;
    }
    if (quoting == Quoting::quoted && (code == '\\' || code == '\'')) {
      out += '\\';
      out += static_cast<char>(code);
      shown += 2;
    } else if (acts_on_terminal(code)) {
      // The bytes of the character are escaped, not its code: U+202E takes three bytes in UTF-8
      // and so counts twelve columns.
      for (std::size_t k = 0; k < length; ++k) {
        append_escaped(out, static_cast<unsigned char>(value[i + k]));
      }
      shown += 4 * length;
    } else {
      out.append(value.substr(i, length));
      shown += 1;
    }
    i += length;
  }
  return i;
}

// A path a file cannot be opened by: false with `error` saying so for `variable`=`value`.
bool path_fits(const char* variable, const std::string& value, const std::string& path,
               std::string& error) {
  // PATH_MAX counts the closing NUL, so the longest path that passes has PATH_MAX - 1 bytes, the
  // number the message gives.
  if (path.size() < PATH_MAX) return true;
  error = std::string(variable) + "=" + quoted_value(value) + ": a path of " +
          std::to_string(path.size()) + " bytes (the longest one a file can be opened by is " +
          std::to_string(PATH_MAX - 1) + ")";
  return false;
}

// Names and keywords in values are matched without case: vcd: and VCD:, on and ON, esc and
// ESC (and utf8 and UTF8, in parse_console).
bool same_name(std::string_view text, std::string_view name) {
  // The sizes are compared first: strncasecmp then stays within both views, which need not end in
  // a NUL, and a mere prefix does not count as the name.
  return text.size() == name.size() && ::strncasecmp(text.data(), name.data(), name.size()) == 0;
}

// `rest` is set only on a match and keeps its case, which matters for paths: VCD:Line.vcd leaves
// Line.vcd.
bool starts_with(const std::string& text, const char* prefix, std::string& rest) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n || !same_name(std::string_view(text).substr(0, n), prefix)) return false;
  rest = text.substr(n);
  return true;
}

// The last time a key may be typed at, in seconds.
constexpr std::int64_t kLastKeySecond = 1'000'000;

// Seconds as a decimal ("12.5", "0.000001") to units, rounded up to the next unit; at most
// 9 decimals and 10^6 s.
bool parse_seconds(const std::string& text, pc::Units& at) {
  std::int64_t whole = 0;
  std::int64_t nanos = 0;
  std::size_t i = 0;
  if (text.empty()) return false;
  for (; i < text.size() && text[i] != '.'; ++i) {
    // The bound is tested before the multiplication, so `whole` cannot pass 10,000,009 however
    // many digits follow. The last digit gets by this test and is caught by the one after the
    // loops.
    if (text[i] < '0' || text[i] > '9' || whole > kLastKeySecond) return false;
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size()) {
    const std::size_t first = ++i;
    // A point needs a digit after it but none before it: "12." is refused, ".5" is half a second.
    if (i == text.size()) return false;
    // The first decimal is worth 10^8 ns and each one after it a tenth of that. In "12.5" the 5
    // adds 500,000,000 ns. The ninth is worth 1 ns; a tenth would be worth nothing and is refused.
    std::int64_t scale = 100'000'000;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9' || i - first >= 9) return false;
      nanos += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  // Exactly 1000000 passes, with or without zeros after the point; 1000000.000000001 does not.
  if (whole > kLastKeySecond || (whole == kLastKeySecond && nanos > 0)) return false;
  at = whole * pc::kUnitsPerSecond + pc::units_from_ns(static_cast<std::uint64_t>(nanos));
  return true;
}

// Tries the names first, then 0xHH, then a single ASCII character, then a character of the PC's
// screen. `key` is written only on success. A lone digit is the character: 5 types byte 53, and
// byte 5 has to be written 0x05.
bool parse_key(const std::string& text, std::uint8_t& key) {
  struct Named {
    const char* name;
    std::uint8_t byte;
  };
  static constexpr Named kNames[] = {
      {"ESC", 27}, {"ENTER", 13}, {"SPACE", ' '}, {"TAB", 9}, {"BS", 8}, {"COMMA", ','},
  };
  for (const Named& named : kNames) {
    if (same_name(text, named.name)) {
      key = named.byte;
      return true;
    }
  }
  if (text.size() == 4 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)) {
    // Two hex digits, nothing else: no sign, no space.
    if (!std::isxdigit(static_cast<unsigned char>(text[2])) ||
        !std::isxdigit(static_cast<unsigned char>(text[3]))) {
      return false;
    }
    // The digits were checked above, so strtol cannot fail or stop early: 0x1B gives 27. Any byte
    // can be typed this way, 0x00 too.
    key = static_cast<std::uint8_t>(std::strtol(text.c_str() + 2, nullptr, 16));
    return true;
  }
  // A space is left out here, as it would be hard to see in the list; its name SPACE stands for
  // it.
  if (text.size() == 1 && text[0] > ' ' && text[0] < 127) {
    key = static_cast<std::uint8_t>(text[0]);
    return true;
  }
  // Any other character the PC's screen shows, as the byte it shows it for (П, ☺).
  std::uint8_t byte = 0;
  // One ASCII character was dealt with above, so this is for characters of several bytes in UTF-8.
  // Space and 0xFF are not taken from a look-alike: they have to be written as SPACE and 0xFF.
  if (text.size() > 1 && cp866_of_shown(text, byte) && byte != ' ' && byte != 0xFF) {
    key = byte;
    return true;
  }
  return false;
}

constexpr char kKeyNames[] = "ESC, ENTER, SPACE, TAB, BS, COMMA, 0xHH or one character";

// What is wrong with a part of QX_KEYS that is no TIME:KEY; empty when it is one.
std::string key_part_fault(const std::string& item, pc::ScriptedKey& key) {
  if (item.empty()) return "an empty part (a comma too many?)";
  // The first colon divides the part, so that the key may itself be a colon: in "3::" the time is
  // 3 and the key is ':'.
  const std::size_t colon = item.find(':');
  if (colon == std::string::npos) {
    return quoted_value(item) + " has no ':' between its time and its key, as 12.5:ESC";
  }
  const std::string time = item.substr(0, colon);
  // The time goes into `key` before the key's name is checked, so after a fault `key` may be half
  // filled; parse_keys does not keep it then.
  if (!parse_seconds(time, key.at)) {
    return quoted_value(item) + ": the time " + quoted_value(time) +
           " is not seconds from 0 to 1000000 (at most 9 decimals, as 12.5)";
  }
  const std::string name = item.substr(colon + 1);
  if (name.empty()) return quoted_value(item) + ": no key after ':' (" + kKeyNames + ")";
  if (!parse_key(name, key.key)) {
    return quoted_value(item) + ": the key " + quoted_value(name) + " is none of " + kKeyNames;
  }
  return {};
}

std::string suggest_line(const char* doing, const std::string& value) {
  return std::string(doing) + ", QX_LINE=" + quoted_value(value);
}

// A device or the rig's line `path` by its name alone (it need not be there yet): the form
// `text` probably wants; empty when the name says nothing.
std::string form_for_device(const std::string& path, const std::string& text) {
  const std::size_t slash = path.rfind('/');
  // A name without a slash is taken whole, so gpiochip0 gets the same hint as /dev/gpiochip0.
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (base.starts_with("parport")) return suggest_line("to read the port", "parport:" + text);
  if (base.starts_with("gpiochip")) {
    return suggest_line("for a line of the chip", "gpio:" + text + ":LINE");
  }
  return {};
}

// A file (or device) QX_LINE names without a form: what it probably wants, as
// "to replay it, QX_LINE='vcd:capture.vcd'"; empty when it wants none. `exists`: whether
// the file is there; one that is not says what its name would want (a /dev/parportN, a
// line in /dev/shm, a .vcd or .sr).
std::string form_for_file(const std::string& text, bool& exists) {
  // The file's own name, without a signal or channel after '#'.
  std::string path = text;
  struct stat info {};
  // The whole text is tried as a file first, since a file's name may hold a '#' itself. Only when
  // there is no such file is the part from the last '#' cut off: capture.vcd#D1 is then looked for
  // as capture.vcd. The hints are still built from `text`, so they keep the #D1.
  exists = ::stat(path.c_str(), &info) == 0;
  const std::size_t hash = text.rfind('#');
  if (!exists && hash != std::string::npos && hash != 0) {
    path = text.substr(0, hash);
    exists = ::stat(path.c_str(), &info) == 0;
  }
  if (!exists) {
    if (path.starts_with("/dev/")) {
      if (std::string device = form_for_device(path, text); !device.empty()) return device;
    }
    std::string name = path;
    // Only this copy is lowered, for comparing the endings; the hint shows the name as it was
    // typed.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.ends_with(".sr")) return suggest_line("to replay it", "sr:" + text);
    if (name.ends_with(".vcd") || name.ends_with(".vcd.gz")) {
      return suggest_line("to replay it", "vcd:" + text);
    }
    if (path.starts_with("/dev/shm/")) {
      return suggest_line("to read qx_linegen's line", "shm:" + text);
    }
    return {};
  }
  if (S_ISCHR(info.st_mode)) return form_for_device(path, text);
  // A folder, a pipe or a socket gets no hint; opening a pipe below could also block until
  // something writes to it.
  if (!S_ISREG(info.st_mode)) return {};
  if (path.starts_with("/dev/shm/"))
    return suggest_line("to read qx_linegen's line", "shm:" + text);
  // A sigrok session is a zip archive; everything else is taken for a VCD.
  char magic[4] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened or has fewer than four bytes counts as no zip archive, and its
  // ending alone then decides.
  const bool zip = file != nullptr && std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
                   std::memcmp(magic, "PK\x03\x04", 4) == 0;
  if (file != nullptr) std::fclose(file);
  const bool session = zip || path.ends_with(".sr");
  return suggest_line("to replay it", (session ? "sr:" : "vcd:") + text);
}

}  // namespace

std::string quoted_value(std::string_view value, std::size_t columns) {
  std::string out = "'";
  const std::size_t used = append_shown(out, value, columns, Quoting::quoted);
  out += "'";
  // The dots stand outside the closing quote, so they cannot be taken for a part of the value;
  // they appear only when some of it was left out.
  if (used < value.size()) out += "...";
  return out;
}

// No limit of columns, and quotes and backslashes stay as they are. A line feed becomes \x0a, so
// the result is one line whatever comes in.
std::string printable_line(std::string_view line) {
  std::string out;
  append_shown(out, line, std::string_view::npos, Quoting::bare);
  return out;
}

// No QX_LINE (null) is accepted and leaves the default line, but an empty value is refused as an
// unknown line. After a refusal `line` may hold a kind without its argument, so it must not be
// used.
bool parse_line(const char* value, LineSetting& line, std::string& error) {
  line = LineSetting{};
  if (value == nullptr) return true;
  const std::string text = value;
  std::string rest;
  if (starts_with(text, "vcd:", rest)) {
    line.kind = LineKind::vcd;
  } else if (starts_with(text, "sr:", rest)) {
    line.kind = LineKind::sigrok_session;
  } else if (starts_with(text, "sigrok:", rest)) {
    line.kind = LineKind::sigrok_capture;
  } else if (starts_with(text, "handset:", rest)) {
    line.kind = LineKind::handset;
  } else if (starts_with(text, "parport:", rest)) {
    line.kind = LineKind::parport;
  } else if (starts_with(text, "shm:", rest)) {
    line.kind = LineKind::shared;
  } else if (starts_with(text, "gpio:", rest)) {
    line.kind = LineKind::gpio;
    const std::size_t colon = rest.rfind(':');
    const std::string number = colon == std::string::npos ? "" : rest.substr(colon + 1);
    // Digits only (strtoul alone would also take white space and a sign).
    const bool digits = !number.empty() && number.size() <= 5 &&
                        number.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long gpio = digits ? std::strtoul(number.c_str(), nullptr, 10) : 0;
    // No colon at all leaves `number` empty and so `digits` false; a colon in front means that the
    // chip is missing. At most five digits were let through, so strtoul cannot overflow before the
    // range is checked.
    if (colon == 0 || !digits || gpio > 65535) {
      error = "QX_LINE=" + quoted_value(text) +
              ": expected gpio:CHIP:LINE, for instance gpio:gpiochip0:17";
      return false;
    }
    line.gpio_line = static_cast<unsigned>(gpio);
    rest = rest.substr(0, colon);
  } else {
    const std::string forms =
        "vcd:PATH[#SIGNAL], sr:PATH[#CHANNEL], handset:KEYS, parport:DEVICE, gpio:CHIP:LINE, "
        "shm:PATH or sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL]";
    bool exists = false;
    // The value is refused in any case; the file system is asked only so that the message can name
    // the form that was probably meant.
    const std::string wanted = form_for_file(text, exists);
    error =
        "QX_LINE=" + quoted_value(text) +
        (wanted.empty() ? ": unknown line (use " + forms + ")"
         : exists ? ": a file, with no form before it: " + wanted + " (the forms: " + forms + ")"
                  : ": no form before it: " + wanted + " (the forms: " + forms + ")");
    return false;
  }
  if (rest.empty()) {
    error = "QX_LINE=" + quoted_value(text) + ": nothing after " + quoted_value(text);
    return false;
  }
  // The argument of handset: is a list of keys and not a path, so it has no such limit. For gpio:
  // it is the chip alone that is measured, its line number having been cut off.
  if (line.kind != LineKind::handset && !path_fits("QX_LINE", text, rest, error)) return false;
  line.argument = rest;
  return true;
}

// `value` must not be null. An empty value gives no keys and is no error. The keys stay in the
// order written, neither sorted nor rid of duplicates; after a refusal those before the bad part
// are still in `keys`.
bool parse_keys(const char* value, std::vector<pc::ScriptedKey>& keys, std::string& error) {
  keys.clear();
  const std::string text = value;
  std::size_t start = 0;
  // The <= lets a comma at the end be noticed: "5:ESC," has six characters, the next start is 6,
  // and the empty part found there is refused. Without that comma the start becomes one more than
  // the size and the loop ends.
  while (start <= text.size() && !text.empty()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    pc::ScriptedKey key;
    if (const std::string fault = key_part_fault(item, key); !fault.empty()) {
      error = "QX_KEYS=" + quoted_value(text) + ": " + fault;
      return false;
    }
    keys.push_back(key);
    start = comma + 1;
  }
  return true;
}

bool parse_console(const char* value, ConsoleEncoding& console, std::string& error) {
  const std::string text = value;
  // In any case, with or without a hyphen: UTF-8, utf8, CP866, cp-866.
  std::string name;
  for (const char c : text) {
    if (c != '-') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (name == "utf8") {
    console = ConsoleEncoding::utf8;
  } else if (name == "cp866") {
    console = ConsoleEncoding::cp866;
  } else {
    // `console` is left as it was, which is the choice made by the locale.
    error = "QX_CONSOLE=" + quoted_value(text) + ": use utf8 or cp866";
    return false;
  }
  return true;
}

namespace {

// An on/off switch; `choices` says what each means, for the error line.
bool parse_on_off(const char* variable, const char* value, bool& on, const char* choices,
                  std::string& error) {
  // Only the whole words count; 1, yes or an empty value is refused, and `on` then keeps its
  // value.
  const std::string text = value;
  if (same_name(text, "on")) {
    on = true;
  } else if (same_name(text, "off")) {
    on = false;
  } else {
    error = std::string(variable) + "=" + quoted_value(text) + ": use " + choices;
    return false;
  }
  return true;
}

}  // namespace

bool parse_skip(const char* value, bool& skip, std::string& error) {
  return parse_on_off("QX_SKIP", value, skip,
                      "on (jump over repeated polling) or off (poll every read)", error);
}

bool parse_real_time(const char* value, RealTime& real_time, std::string& error) {
  bool on = false;
  if (!parse_on_off("QX_REALTIME", value, on,
                    "on (real-time priority where allowed) or off (normal scheduling)", error)) {
    return false;
  }
  real_time = on ? RealTime::on : RealTime::off;
  return true;
}

std::string MqttSetting::broker() const {
  // The host is kept without the brackets that parse_mqtt took off, so an IPv6 address gets them
  // back here; else its colons would run into the port's. Host ::1 with port 1883 gives
  // [::1]:1883.
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

// A topic (or a topic's part) MQTT takes as a name to publish to: no wildcards (+, #), no NUL,
// not one of the broker's own ($SYS...), and no empty level at either end.
std::string topic_fault(const std::string& topic) {
  // Must come first: the tests below read the first and the last character.
  if (topic.empty()) return "no topic";
  if (topic.find_first_of("+#") != std::string::npos) {
    return "the topic has MQTT's wildcards (+ or #), which a message cannot be published to";
  }
  if (topic.find('\0') != std::string::npos) return "the topic has a NUL byte";
  if (topic[0] == '$') return "topics that begin with $ are the broker's own";
  if (topic.front() == '/' || topic.back() == '/') return "the topic begins or ends with '/'";
  return "";
}

}  // namespace

// Cuts the URL from the outside in: scheme, topic, user, then host and port.
// USER@box:1884/home/line after the scheme gives the user USER, the host box, the port 1884 and
// the topic home/line. `mqtt` is reset first, so whatever the other variables add has to be put in
// after this call; after a refusal it is partly filled.
bool parse_mqtt(const char* value, MqttSetting& mqtt, std::string& error) {
  const std::string text = value;
  const auto refuse = [&](const std::string& why) {
    error = "QX_MQTT=" + quoted_value(text) + ": " + why +
            " (the form: mqtt://[USER@]HOST[:PORT]/TOPIC, or mqtts:// for TLS)";
    return false;
  };
  mqtt = MqttSetting{};
  std::string rest;
  if (starts_with(text, "mqtts://", rest)) {
    mqtt.tls = true;
  } else if (!starts_with(text, "mqtt://", rest)) {
    return refuse("not an mqtt:// or mqtts:// URL");
  }
  // The first slash ends the host's part, so the topic may have levels of its own, while a user's
  // name cannot hold a slash.
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return refuse("no topic");
  std::string authority = rest.substr(0, slash);
  mqtt.topic = rest.substr(slash + 1);
  // The last '@' is the divider, so a user's name may contain one.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    mqtt.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (mqtt.user.find(':') != std::string::npos) {
      // Not through refuse(), which quotes the whole value and would show the password in the
      // error line.
      error =
          "QX_MQTT: a password in the URL is refused, as the command line and the "
          "environment show it to others: put it in a file that QX_MQTT_PASSWORD_FILE names";
      return false;
    }
    if (mqtt.user.empty()) return refuse("an empty user before '@'");
  }
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return refuse("an IPv6 address without its ']'");
    mqtt.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    // After the bracket comes either nothing or a colon with something behind it; "[::1]:" and
    // "[::1]x" are both refused.
    if (!after.empty() && (after[0] != ':' || after.size() == 1)) return refuse("a bad port");
    if (!after.empty()) port = after.substr(1);
  } else {
    // Without brackets the first colon begins the port, so an IPv6 address written bare does not
    // get through: fe80::1 leaves ":1" as the port, which is not a number.
    const std::size_t colon = authority.find(':');
    mqtt.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return refuse("a bad port");
    }
  }
  if (mqtt.host.empty()) return refuse("no host");
  // The usual ports of MQTT, with TLS and without; one in the URL replaces them.
  mqtt.port = mqtt.tls ? 8883 : 1883;
  if (!port.empty()) {
    unsigned long number = 0;
    for (const char c : port) {
      // The size is tested before another digit is added, so `number` stays below 655,360 and a
      // long row of digits cannot overflow it. 70000 passes the loop and is refused after it.
      if (c < '0' || c > '9' || number > 65535) return refuse("a bad port");
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number == 0 || number > 65535) return refuse("a bad port");
    mqtt.port = static_cast<std::uint16_t>(number);
  }
  if (const std::string fault = topic_fault(mqtt.topic); !fault.empty()) return refuse(fault);
  return true;
}

bool parse_discovery(const char* value, std::string& prefix, std::string& error) {
  const std::string text = value;
  if (text == "off") {
    // An empty prefix stands for off. It can come about only this way, as topic_fault refuses an
    // empty value.
    prefix.clear();
    return true;
  }
  if (const std::string fault = topic_fault(text); !fault.empty()) {
    error = "QX_MQTT_DISCOVERY=" + quoted_value(text) + ": " + fault +
            " (a topic prefix such as homeassistant, or off)";
    return false;
  }
  prefix = text;
  return true;
}

namespace {

// QX_MQTT and the variables beside it, which mean nothing without it.
bool read_mqtt_settings(Settings& settings, std::string& error) {
  const char* url = std::getenv("QX_MQTT");
  const char* password_file = std::getenv("QX_MQTT_PASSWORD_FILE");
  const char* ca_file = std::getenv("QX_MQTT_CA");
  const char* discovery = std::getenv("QX_MQTT_DISCOVERY");
  if (url == nullptr) {
    // Being set is enough, even to an empty value: a setting that would have no effect is
    // reported, not passed over in silence.
    for (const char* variable : {"QX_MQTT_PASSWORD_FILE", "QX_MQTT_CA", "QX_MQTT_DISCOVERY"}) {
      if (std::getenv(variable) != nullptr) {
        error = std::string(variable) + " is set without QX_MQTT, which it belongs to";
        return false;
      }
    }
    return true;
  }
  MqttSetting& mqtt = settings.mqtt.emplace();
  // Has to come before the checks below, which need the user and the scheme from the URL, and it
  // would wipe out file names stored earlier.
  if (!parse_mqtt(url, mqtt, error)) return false;
  if (password_file != nullptr) {
    mqtt.password_file = password_file;
    if (mqtt.user.empty()) {
      error = "QX_MQTT_PASSWORD_FILE: a password needs a user, in QX_MQTT=" + quoted_value(url) +
              " (mqtt://USER@HOST/TOPIC)";
      return false;
    }
  }
  if (ca_file != nullptr) {
    mqtt.ca_file = ca_file;
    if (!mqtt.tls) {
      error = "QX_MQTT_CA: certificates are for mqtts:// (TLS), not QX_MQTT=" + quoted_value(url);
      return false;
    }
  }
  // When the variable is not set, the prefix that MqttSetting starts with stays.
  if (discovery != nullptr && !parse_discovery(discovery, mqtt.discovery_prefix, error)) {
    return false;
  }
  return true;
}

}  // namespace

bool parse_table(const char* value, lines::KeyTable& table, std::string& error) {
  const std::string path = value;
  if (path.empty()) {
    error = "QX_TABLE='': no file named (unset it for the built-in table)";
    return false;
  }
  if (!path_fits("QX_TABLE", path, path, error)) return false;
  std::string text;
  std::string why;
  // The text is read whole before it is parsed, so a file that cannot be read and a table with a
  // mistake in it give different errors.
  if (!lines::read_table_text(path, text, why)) {
    error = "QX_TABLE=" + quoted_value(path) + ": cannot read: " + why;
    return false;
  }
  return lines::parse_key_table(text, path, table, error);
}

std::optional<RecordFormat> record_format(std::string_view path) {
  const auto ends_with = [&](std::string_view suffix) {
    // The strict > asks for at least one character before the ending. Only the path's character is
    // lowered, so the endings given below must be in small letters; LINE.VCD then matches .vcd.
    return path.size() > suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(b)) == a;
           });
  };
  if (ends_with(".vcd")) return RecordFormat::vcd;
  if (ends_with(".sr")) return RecordFormat::session;
  return std::nullopt;
}

bool parse_record(const char* value, std::string& path, std::string& error) {
  path = value;
  if (!path_fits("QX_RECORD", path, path, error)) return false;
  // An empty path passes and means that no recording is made, which is how files_apart takes it
  // too.
  if (path.empty() || record_format(path)) return true;
  error = "QX_RECORD=" + quoted_value(path) +
          ": name a file ending in .vcd (a VCD) or .sr (a sigrok session)";
  return false;
}

namespace {

// The variables read_settings reads.
constexpr std::string_view kVariables[] = {
    "QX_LINE",    "QX_KEYS",           "QX_RECORD", "QX_EVENTS", "QX_CONSOLE",
    "QX_SKIP",    "QX_REALTIME",       "QX_TABLE",  "QX_MQTT",   "QX_MQTT_PASSWORD_FILE",
    "QX_MQTT_CA", "QX_MQTT_DISCOVERY",
};

// The edits (a character added, dropped or changed) that make `a` into `b`, without case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the usual table of edit distances is enough. After round i, row[j] is the number of
  // edits from the first i characters of `a` to the first j of `b`; before the first round that is
  // j additions. QX_KEY and QX_KEYS are 1 apart.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      // The old row[j] is the diagonal neighbour of the next column, so it has to be saved before
      // it is overwritten.
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

}  // namespace

// `environment` is a list of NAME=value strings that ends with a null pointer; a null list gives
// no warnings. Only names are shown, never values.
std::vector<std::string> unknown_variables(const char* const* environment) {
  std::vector<std::string> warnings;
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    const std::string_view entry = *environment;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.size() < 3 || !same_name(name.substr(0, 3), "QX_")) continue;
    // The prefix was matched without case but the name must match exactly, as getenv does. So
    // qx_line is reported, and at distance 0 it gets QX_LINE as the suggestion.
    if (std::find(std::begin(kVariables), std::end(kVariables), name) != std::end(kVariables)) {
      continue;
    }
    std::string_view nearest;
    std::size_t distance = std::string_view::npos;
    for (const std::string_view known : kVariables) {
      // With the strict < the earlier name in kVariables wins when two are equally near.
      if (const std::size_t d = edit_distance(name, known); d < distance) {
        distance = d;
        nearest = known;
      }
    }
    // A name a few edits from one is a slip of it; further off, none is named.
    const std::string shown = printable_line(name);
    warnings.push_back(shown + " is not a variable qx_read reads; it is ignored" +
                       (distance <= 3 ? " (did you mean " + std::string(nearest) + "?)"
                                      : std::string(" (qx_read --help lists them)")));
  }
  return warnings;
}

// The parsers other than parse_line need a value that is not null, hence the test around each. A
// variable that is not set leaves the default. After false, `settings` holds only what was read up
// to the fault and is not fit for a run.
bool read_settings(Settings& settings, bool utf8_locale, std::string& error) {
  settings = Settings{};
  // The default from the locale has to be in place before QX_CONSOLE is read, which may replace
  // it.
  settings.console = utf8_locale ? ConsoleEncoding::utf8 : ConsoleEncoding::cp866;
  if (!parse_line(std::getenv("QX_LINE"), settings.line, error)) return false;
  if (const char* keys = std::getenv("QX_KEYS")) {
    // Made even when the value is empty, so that QX_KEYS set to no keys can be told from QX_KEYS
    // not set.
    settings.keys.emplace();
    if (!parse_keys(keys, *settings.keys, error)) return false;
  }
  if (const char* console = std::getenv("QX_CONSOLE")) {
    if (!parse_console(console, settings.console, error)) return false;
  }
  if (const char* record = std::getenv("QX_RECORD")) {
    if (!parse_record(record, settings.record_path, error)) return false;
  }
  if (const char* events = std::getenv("QX_EVENTS")) {
    settings.events_path = events;
    if (!path_fits("QX_EVENTS", settings.events_path, settings.events_path, error)) return false;
  }
  if (const char* skip = std::getenv("QX_SKIP")) {
    if (!parse_skip(skip, settings.skip_repeats, error)) return false;
  }
  if (const char* real_time = std::getenv("QX_REALTIME")) {
    if (!parse_real_time(real_time, settings.real_time, error)) return false;
  }
  if (const char* table = std::getenv("QX_TABLE")) {
    settings.table.emplace();
    if (!parse_table(table, *settings.table, error)) return false;
  }
  return read_mqtt_settings(settings, error);
}

}  // namespace app
