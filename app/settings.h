// The QX_ environment variables: which machine the program runs on, what is wired to its
// parallel port, the keys typed, and how the console shows the program's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/screen.h"
#include "lines/handset/table_file.h"
#include "pc/key_feed.h"

namespace app {

enum class LineKind {
  host_parport,    // QX_LINE unset: the host's first parallel port
  parport,         // parport:/dev/parportN
  gpio,            // gpio:CHIP:LINE
  vcd,             // vcd:PATH or vcd:PATH#SIGNAL
  sigrok_session,  // sr:PATH or sr:PATH#CHANNEL, a sigrok session file
  sigrok_capture,  // sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL], a logic analyzer
  handset,         // handset:KEYS
  shared,          // shm:PATH, a line driven by qx_linegen
};

struct LineSetting {
  LineKind kind = LineKind::host_parport;
  std::string argument;  // the device, path (with #SIGNAL or #CHANNEL), analyzer or keys
  unsigned gpio_line = 0;
};

enum class RealTime { automatic, on, off };

// QX_MQTT=mqtt://[USER@]HOST[:PORT]/TOPIC (or mqtts://, over TLS) and the variables beside it.
struct MqttSetting {
  bool tls = false;
  std::string user;  // empty: none
  std::string host;  // a name or an address (an IPv6 one without its brackets)
  std::uint16_t port = 0;
  std::string topic;          // the topics are TOPIC/event, TOPIC/key, TOPIC/status
  std::string password_file;  // QX_MQTT_PASSWORD_FILE: its first line is the password
  std::string ca_file;  // QX_MQTT_CA: the certificates to trust (mqtts://; unset: the system's)
  std::string discovery_prefix = "homeassistant";  // QX_MQTT_DISCOVERY; empty: none ("off")
  // "HOST:PORT" ("[::1]:1883"), as messages name the broker.
  std::string broker() const;
};

// What QX_RECORD writes, by its name's suffix.
enum class RecordFormat { vcd, session };

// The format a recording's name asks for: PATH.vcd or PATH.sr, the suffix in any case; none
// for any other name.
std::optional<RecordFormat> record_format(std::string_view path);

struct Settings {
  LineSetting line;
  std::optional<std::vector<pc::ScriptedKey>> keys;  // QX_KEYS; none: ESC after the line ends
  ConsoleEncoding console = ConsoleEncoding::utf8;
  std::string record_path;   // QX_RECORD
  std::string events_path;   // QX_EVENTS: the frames as JSON Lines
  bool skip_repeats = true;  // QX_SKIP: replays jump over polling passes that repeat
  // QX_REALTIME: a host-clocked line at real-time priority where allowed; unset: only where
  // the kernel's real-time throttle is off.
  RealTime real_time = RealTime::automatic;
  // QX_TABLE: the keys the program decodes with in place of its built-in table, and what the
  // built-in handset sends; none: the built-in table.
  std::optional<lines::KeyTable> table;
  std::optional<MqttSetting> mqtt;  // QX_MQTT: the keys published on an MQTT broker
};

// A value as an error line shows it: in single quotes, UTF-8 text as it is, control codes
// (C0, DEL, C1, the bidirectional overrides), bytes that are not UTF-8, backslashes and quotes
// escaped (\x1b, \\, \'), and cut once it shows `columns` columns ("...").
std::string quoted_value(std::string_view value, std::size_t columns = 64);
// A line with the characters a terminal would act on (control codes, bidirectional controls)
// and bytes that are not UTF-8 escaped, and nothing cut.
std::string printable_line(std::string_view line);

// Each returns false with `error` set to one line naming the variable, its value and why.
// A QX_LINE that is a file's or a device's name without a form says which form it wants.
bool parse_line(const char* value, LineSetting& line, std::string& error);
// "TIME:KEY,TIME:KEY...": TIME in seconds ("12.5"), KEY one of ESC, ENTER, SPACE, TAB, BS,
// COMMA, 0xHH (any byte) or one character the PC's screen shows (x, П, ☺: its code page 866
// byte). A refusal names the part that is wrong and why.
bool parse_keys(const char* value, std::vector<pc::ScriptedKey>& keys, std::string& error);
// Names and keywords (a line's form, a key's name, on and off, utf8) are taken in any case.
// "utf8" or "cp866", with or without a hyphen.
bool parse_console(const char* value, ConsoleEncoding& console, std::string& error);
// "on" or "off".
bool parse_skip(const char* value, bool& skip, std::string& error);
bool parse_real_time(const char* value, RealTime& real_time, std::string& error);
// QX_RECORD: a name that record_format() knows.
bool parse_record(const char* value, std::string& path, std::string& error);

// A key table file (QX_TABLE): false with `error` set to one line naming the file, the line
// and what is wrong.
bool parse_table(const char* value, lines::KeyTable& table, std::string& error);

// "mqtt://[USER@]HOST[:PORT]/TOPIC" or "mqtts://...": a password in it is refused (it comes
// from a file), and so is a topic with MQTT's wildcards.
bool parse_mqtt(const char* value, MqttSetting& mqtt, std::string& error);
// QX_MQTT_DISCOVERY: a topic prefix for Home Assistant's discovery, or "off".
bool parse_discovery(const char* value, std::string& prefix, std::string& error);
// A warning for each variable of `environment` (as environ) whose name begins QX_ (in any
// case) but is none that read_settings reads, naming the nearest one that is.
std::vector<std::string> unknown_variables(const char* const* environment);

// All QX_ variables of the environment. `utf8_locale`: the default console encoding.
bool read_settings(Settings& settings, bool utf8_locale, std::string& error);

}  // namespace app
