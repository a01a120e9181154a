// Writes the tables of the sigrok protocol decoder `qx` (decoders/qx/tables.py) from the
// program itself: its key code table built as the program builds it, the bounds of each run's
// window as the matcher computes them, the frame's limits from decode/protocol.h and the
// tick the program's SetTimer programs on the PC. Run by the build, so the decoder and the
// program cannot drift apart. With --schema, it writes the events' JSON Schema from its
// template instead, the characters a key may show (the table's) in place of "@KEYS@".
//
//   qx_decoder_tables OUT.py
//   qx_decoder_tables --schema TEMPLATE.json OUT.json
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/screen.h"
#include "decode/decode.h"
#include "decode/protocol.h"
#include "hw/timer.h"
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

// The events' schema: the template with "@KEYS@" replaced by the array of the characters
// the table's keys show, in the table's order.
int write_schema(const char* template_path, const char* out_path) {
  std::ifstream in(template_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string placeholder = "\"@KEYS@\"";
  const std::size_t at = text.find(placeholder);
  if (!in || at == std::string::npos) {
    std::fprintf(stderr, "%s: no %s to replace\n", template_path, placeholder.c_str());
    return 1;
  }
  symbol sArray[kTableEntries];
  BuildTable(sArray);
  std::string keys = "[";
  for (int i = 0; i < kTableEntries && sArray[i].View != 0; ++i) {
    keys += (i == 0 ? "" : ", ") + json_string(app::cp866_to_utf8(&sArray[i].View, 1));
  }
  text.replace(at, placeholder.size(), keys + "]");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--schema") == 0) return write_schema(argv[2], argv[3]);
  if (argc != 2) {
    std::fputs(
        "usage: qx_decoder_tables OUT.py\n       qx_decoder_tables --schema TEMPLATE.json "
        "OUT.json\n",
        stderr);
    return 2;
  }
  symbol sArray[kTableEntries];
  BuildTable(sArray);
  const std::uint32_t divisor = fast_divisor();
  const auto max_T = static_cast<std::uint16_t>(kFrameEndSeconds / static_cast<double>(deltaT));
  const auto fault_ticks = static_cast<std::uint32_t>(kFaultWaitSeconds / deltaT);
  const double ms_per_tick = static_cast<double>(1000.0f) * static_cast<double>(deltaT);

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
  out += "WINDOW_HIGH = " + exact(kWindowHigh) + "\n\n";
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

  return write_file(argv[1], out) ? 0 : 1;
}
