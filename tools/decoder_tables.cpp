// Writes the tables of the sigrok protocol decoder `qx` (decoders/qx/tables.py) from the
// program itself: its key code table built as the program builds it, the bounds of each run's
// window as the matcher computes them, the frame's limits from decode/protocol.h, the tick
// the program's SetTimer programs on the PC and the characters of the PC's screen. And the
// program's table as a key table file (man qx-table), which gives the program exactly the
// ticks and the window of its built-in table (checked here: else no file). Run by the build,
// so the decoder, the table file and the program cannot drift apart. With --schema, it writes
// the events' JSON Schema from its template instead: the characters the built-in table's keys
// show in place of "@KEYS@", and those a key table's may show in place of "@TABLE_KEYS@".
//
//   qx_decoder_tables OUT.py TABLE
//   qx_decoder_tables --schema TEMPLATE.json OUT.json
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/program_table.h"
#include "app/screen.h"
#include "decode/decode.h"
#include "decode/protocol.h"
#include "hw/timer.h"
#include "lines/handset/table_file.h"
#include "lines/screen_characters.h"
#include "pc/pc.h"

namespace {

// A double exactly, as Python reads it back.
std::string exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A Python string literal of UTF-8 text (none of the shown characters needs escaping but
// the quote and the backslash).
std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A JSON string of UTF-8 text.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool write_file(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0) {
    std::perror(path);
    return false;
  }
  return true;
}

// The placeholder "@NAME@" of `text` replaced by the JSON array of `characters`; false
// (said on standard error) when the template has none.
bool fill_in(std::string& text, const char* template_path, const std::string& name,
             const std::vector<std::string>& characters) {
  const std::string placeholder = "\"@" + name + "@\"";
  const std::size_t at = text.find(placeholder);
  if (at == std::string::npos) {
    std::fprintf(stderr, "%s: no %s to replace\n", template_path, placeholder.c_str());
    return false;
  }
  std::string array = "[";
  for (const std::string& character : characters) {
    // Appended piece by piece: GCC 12's link-time optimisation sees a false overflow
    // (-Wstringop-overflow) in the sum of a literal and a temporary here.
    if (array.size() > 1) array.append(", ");
    array.append(json_string(character));
  }
  text.replace(at, placeholder.size(), array + "]");
  return true;
}

// The events' schema: the template with "@KEYS@" replaced by the array of the characters
// the built-in table's keys show, in the table's order, and "@TABLE_KEYS@" by those a key
// table's keys may show (every character of the PC's screen that a table takes), in code
// page 866's order.
int write_schema(const char* template_path, const char* out_path) {
  std::ifstream in(template_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::perror(template_path);
    return 1;
  }
  symbol sArray[kTableEntries];
  BuildTable(sArray);
  std::vector<std::string> builtin;
  for (int i = 0; i < kTableEntries && sArray[i].View != 0; ++i) {
    builtin.push_back(app::cp866_to_utf8(&sArray[i].View, 1));
  }
  std::vector<std::string> any;
  for (int byte = 1; byte < 256; ++byte) {
    std::string shown;
    lines::append_utf8(shown, lines::kScreenCharacters[byte]);
    std::uint8_t taken = 0;
    if (lines::key_character_fault(shown, taken).empty() && taken == byte) any.push_back(shown);
  }
  if (!fill_in(text, template_path, "KEYS", builtin) ||
      !fill_in(text, template_path, "TABLE_KEYS", any)) {
    return 1;
  }
  return write_file(out_path, text) ? 0 : 1;
}

// The divisor the program's SetTimer writes to counter 0, read back from the PC's 8253.
std::uint32_t fast_divisor() {
  pc::Pc machine;
  pc::install_pc(&machine);
  SetTimer();
  pc::install_pc(nullptr);
  return machine.pit().divisor(0);
}

// What the entries that are no key stand for, as the usage screen says.
const char* meaning_of(std::uint8_t view) {
  switch (view) {
    case kBacklightButton:
      return "the backlight on/off button";
    case kSpeakerButton:
      return "the speaker on/off button";
    case kHandsetLifted:
      return "handset lifted";
    case kHandsetPutDown:
      return "handset put down";
    case 'A':
    case 'B':
      return "a code that belongs to no button";
    default:
      return "";
  }
}

// The program's own key codes as a table file: each run a whole number of units where it is
// one exactly, else its time.
std::string builtin_table_text() {
  std::vector<lines::WrittenKey> keys;
  for (const KeyCode& code : keyCodes) {
    lines::WrittenKey key;
    key.shown = app::cp866_to_utf8(&code.View, 1);
    key.comment = meaning_of(code.View);
    for (const double seconds : code.Seconds) {
      if (seconds == 0) break;
      const double units = std::round(seconds / kUnitSeconds);
      const bool whole =
          units >= 1 && std::fabs(units * kUnitSeconds - seconds) < 1e-12 &&
          lines::program_ticks(units * kUnitSeconds) == lines::program_ticks(seconds);
      key.runs.push_back(lines::WrittenRun{whole ? static_cast<int>(units) : 0, seconds});
    }
    keys.push_back(key);
  }
  return lines::table_text(
      {"The built-in handset's key codes: the program's own table, written by the build",
       "(tools/decoder_tables.cpp). With QX_TABLE set to this file, qx_read decodes exactly",
       "as with its built-in table. Copy it to start a table of your own (man qx-table)."},
      kUnitSeconds, kWindowLow, kWindowHigh, keys);
}

// Whether the table file gives the program the built-in table: the same entries, ticks and
// window; else why not on standard error.
bool gives_builtin_table(const std::string& text) {
  lines::KeyTable table;
  std::string error;
  if (!lines::parse_key_table(text, "the built-in table's file", table, error)) {
    std::fprintf(stderr, "qx_decoder_tables: %s\n", error.c_str());
    return false;
  }
  symbol given[kTableEntries];
  const pc::GivenTable given_table = app::given_table_of(table);
  app::build_program_table(&given_table, given);
  const bool same_window = windowLow == kWindowLow && windowHigh == kWindowHigh;
  symbol builtin[kTableEntries];
  BuildTable(builtin);
  for (int i = 0; i < kTableEntries; ++i) {
    bool same = builtin[i].View == given[i].View;
    for (int n = 0; n < 10; ++n) same = same && builtin[i].Times[n] == given[i].Times[n];
    if (!same) {
      std::fprintf(stderr, "qx_decoder_tables: the table file's entry %d is not the program's\n",
                   i + 1);
      return false;
    }
  }
  if (!same_window)
    std::fputs("qx_decoder_tables: the table file's window is not the program's\n", stderr);
  return same_window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--schema") == 0) return write_schema(argv[2], argv[3]);
  if (argc != 3) {
    std::fputs(
        "usage: qx_decoder_tables OUT.py TABLE\n       qx_decoder_tables --schema "
        "TEMPLATE.json OUT.json\n",
        stderr);
    return 2;
  }
  symbol sArray[kTableEntries];
  BuildTable(sArray);
  const std::uint32_t divisor = fast_divisor();
  const auto max_T = static_cast<std::uint16_t>(kFrameEndSeconds / static_cast<double>(deltaT));
  const auto fault_ticks = static_cast<std::uint32_t>(kFaultWaitSeconds / deltaT);
  const double ms_per_tick = static_cast<double>(1000.0f) * static_cast<double>(deltaT);

  const std::string table = builtin_table_text();
  if (!gives_builtin_table(table)) return 1;

  std::string out =
      "# The qx decoder's tables, written by the build (tools/decoder_tables.cpp) from the\n"
      "# program's key code table and decode/protocol.h. Do not edit.\n\n";
  out +=
      "# The timer's input clock (Hz) and the divisor SetTimer gives counter 0: one tick is\n"
      "# DIVISOR / CLOCK_HZ seconds, while the program counts each as DELTA_T.\n";
  out += "CLOCK_HZ = " + std::to_string(CLC) + "\n";
  out += "DIVISOR = " + std::to_string(divisor) + "\n";
  out += "DELTA_T = " + exact(static_cast<double>(deltaT)) + "\n";
  out +=
      "# A run's milliseconds as the screen shows them: ticks * MS_PER_TICK, in single\n"
      "# precision, two decimals.\n";
  out += "MS_PER_TICK = " + exact(ms_per_tick) + "\n";
  out += "# A high run longer than MAX_T ticks ends the frame; a low one is a line fault.\n";
  out += "MAX_T = " + std::to_string(max_T) + "\n";
  out += "# The highest run count at which a change of level is still stored.\n";
  out += "MAX_BITS = " + std::to_string(kMaxBits) + "\n";
  out += "# After a line fault, reception ends when the line stays low this many ticks.\n";
  out += "FAULT_WAIT_TICKS = " + std::to_string(fault_ticks) + "\n";
  out += "UNIT_SECONDS = " + exact(kUnitSeconds) + "\n";
  out += "WINDOW_LOW = " + exact(kWindowLow) + "\n";
  out += "WINDOW_HIGH = " + exact(kWindowHigh) + "\n";
  out +=
      "# A key table (man qx-table) has at most TABLE_KEYS keys, each of at most TABLE_RUNS runs\n"
      "# (an odd number: a frame ends after a low run), each shorter than RUN_LIMIT_SECONDS.\n";
  out += "TABLE_KEYS = " + std::to_string(lines::kTableKeysMax) + "\n";
  out += "TABLE_RUNS = " + std::to_string(lines::kTableRunsMax) + "\n";
  out += "RUN_LIMIT_SECONDS = " + exact(kFrameEndSeconds) + "\n";
  out +=
      "# What the PC's screen shows for each byte of code page 866 (a key's character is one\n"
      "# of them), and the bytes of control codes the console acts on rather than shows.\n";
  std::string screen;
  std::string acts;
  for (int byte = 0; byte < 256; ++byte) {
    lines::append_utf8(screen, lines::kScreenCharacters[byte]);
    if (lines::console_acts_on(static_cast<std::uint8_t>(byte))) {
      acts += std::to_string(byte) + ", ";
    }
  }
  out += "SCREEN = " + literal(screen) + "\n";
  out += "CONSOLE_ACTS_ON = (" + acts + ")\n";
  out += "# The built-in table as a key table file (tables/builtin.qxt).\n";
  out += "BUILTIN_TABLE = (\n";
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    const std::string line = literal(table.substr(at, end - at));
    out += "    " + line.substr(0, line.size() - 1) + "\\n'\n";
    at = end + 1;
  }
  out += ")\n\n";
  out +=
      "# The key code table in the program's order, the first match winning: (the character\n"
      "# as the screen shows it, its code page 866 byte, its runs in ticks, and each run's\n"
      "# window, a run of n ticks passing when low < n < high; last, its runs in seconds as\n"
      "# the handset sends them, before they are cut to whole ticks).\n";
  out += "KEYS = (\n";
  for (int i = 0; i < kTableEntries && sArray[i].View != 0; ++i) {
    const symbol& entry = sArray[i];
    std::string runs;
    std::string windows;
    std::string seconds;
    for (int n = 0; n < 10 && entry.Times[n] != 0; ++n) {
      const auto low = static_cast<float>(entry.Times[n] * kWindowLow);
      const auto high = static_cast<float>(entry.Times[n] * kWindowHigh);
      // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in a chain of
      // temporaries here under the sanitizers' inlining.
      runs.append(std::to_string(entry.Times[n])).append(", ");
      windows.append("(").append(exact(low)).append(", ").append(exact(high)).append("), ");
      seconds.append(exact(i < kKeyCodes && n < 5 ? keyCodes[i].Seconds[n] : 0)).append(", ");
    }
    out += "    (" + literal(app::cp866_to_utf8(&entry.View, 1)) + ", " +
           std::to_string(entry.View) + ", (" + runs + "), (" + windows + "), (" + seconds +
           ")),\n";
  }
  out += ")\n";

  return write_file(argv[1], out) && write_file(argv[2], table) ? 0 : 1;
}
