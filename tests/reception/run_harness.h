// Runs the whole program on an emulated PC and collects what it left behind.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "pc/console.h"
#include "pc/launcher.h"
#include "pc/lines/event_list_source.h"
#include "pc/pc.h"
#include "pc/units.h"

namespace qx_test {

struct Outcome {
  int status = -1;
  std::string screen;  // the program's console bytes (CP866)
  bool file_exists = false;
  std::string file;
  pc::Units end = 0;  // emulated time when the program returned
};

struct Key {
  pc::Units at;
  std::uint8_t key;
};

inline std::string temp_path(const std::string& name) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = std::string(info->test_suite_name()) + "." + info->name() + "." + name;
  for (char& c : unique) {
    if (c == '/') c = '_';
  }
  return testing::TempDir() + unique;
}

inline std::string read_file(const std::string& path, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  exists = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs qx_read with `args` (argv[0] is added) on a PC whose pin 13 follows `line`.
// Without keys, ESC comes 1 s after the line's end.
inline Outcome run(pc::LineSource* line, std::vector<std::string> args,
                   const std::vector<Key>& keys = {}, pc::PcConfig config = {}) {
  pc::Pc machine(config);
  machine.connect_line(line);
  bool esc = false;
  for (const Key& key : keys) {
    machine.press_key(key.at, key.key);
    esc = esc || key.key == 27;
  }
  if (!esc) machine.press_key_after_line_end(pc::seconds(1), 27);
  pc::CaptureConsole console;
  args.insert(args.begin(), "qx_read");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Outcome outcome;
  outcome.status = pc::run_program(machine, console, static_cast<int>(args.size()), argv.data());
  outcome.screen = console.bytes();
  outcome.end = machine.now();
  return outcome;
}

// Runs with one output file and reads it back.
inline Outcome run_to_file(pc::LineSource* line, const std::vector<Key>& keys = {}) {
  const std::string path = temp_path("out.txt");
  std::remove(path.c_str());
  Outcome outcome = run(line, {path}, keys);
  outcome.file = read_file(path, outcome.file_exists);
  return outcome;
}

// The nominal runs of a key code in microseconds.
inline std::vector<std::uint64_t> key_runs_us(std::uint8_t view) {
  for (const KeyCode& code : keyCodes) {
    if (code.View != view) continue;
    std::vector<std::uint64_t> runs;
    for (double seconds : code.Seconds) {
      if (seconds == 0) break;
      runs.push_back(static_cast<std::uint64_t>(std::llround(seconds * 1e6)));
    }
    return runs;
  }
  ADD_FAILURE() << "no key code " << int(view);
  return {};
}

// A line that sends `views` as nominal frames with 50 ms of idle before each and after the last.
inline pc::LineBuilder keys_line(const std::string& views) {
  pc::LineBuilder line;
  for (unsigned char view : views) line.idle(50'000).frame(key_runs_us(view));
  line.idle(50'000);
  return line;
}

// The usage screen's first line, the address message's start, and other program texts in CP866.
inline const std::string kAddress378 =
    "\n\n\x80\xa4\xe0\xa5\xe1 \xa2\xa0\xe8\xa5\xa3\xae \xa8\xe1\xaf\xae\xab\xec\xa7\xe3\xa5\xac"
    "\xae\xa3\xae \xaf\xae\xe0\xe2\xa0 LPT1 - 378\n";

}  // namespace qx_test
