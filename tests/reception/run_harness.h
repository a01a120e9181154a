// Runs the whole program on an emulated PC and collects what it left behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run.h"
#include "decode/decode.h"
#include "lines/event_list_source.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "pc/pc.h"
#include "pc/units.h"

namespace qx_test {

struct Outcome {
  int status = -1;
  std::string screen;  // the program's console bytes (CP866)
  bool file_exists = false;
  std::string file;
  pc::Units end = 0;       // emulated time when the program returned
  std::string file_error;  // why the DOS services' last failed file call failed
};

using Key = pc::ScriptedKey;

// How a run treats the program's polling passes that repeat: runs every one, or jumps over
// them (PcConfig::skip_repeats).
enum class Polling { every_pass, skip_repeats };

inline std::string temp_path(const std::string& name) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // The process id too: the same suite may run in other build trees at the same time.
  std::string unique = std::string(info->test_suite_name()) + "." + info->name() + "." +
                       std::to_string(getpid()) + "." + name;
  for (char& c : unique) {
    if (c == '/') c = '_';
  }
  // The process's number too: another build's tests may run beside these, with the same names.
  return testing::TempDir() + std::to_string(getpid()) + "." + unique;
}

inline std::string read_file(const std::string& path, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  exists = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs qx_read with `args` (argv[0] is added) on `run`'s PC.
inline Outcome run_program(app::Run& run, const std::vector<std::string>& args) {
  pc::CaptureConsole console;
  pc::DosServices dos_services(console);
  Outcome outcome;
  outcome.status = run.program(dos_services, args);
  outcome.screen = console.bytes();
  outcome.end = run.pc().now();
  outcome.file_error = dos_services.file_error();
  return outcome;
}

// The same with one output file (`name`, made unique to the test), read back.
inline Outcome run_to_file(app::Run& run, const std::string& name = "out.txt") {
  const std::string path = temp_path(name);
  std::remove(path.c_str());
  Outcome outcome = run_program(run, {path});
  outcome.file = read_file(path, outcome.file_exists);
  std::remove(path.c_str());
  return outcome;
}

// Runs qx_read with `args` on a PC whose pin 13 follows `line`. Without ESC among the keys,
// ESC comes 1 s after the line's end.
inline Outcome run(lines::LineSource* line, const std::vector<std::string>& args,
                   const std::vector<Key>& keys = {}, pc::PcConfig config = {}) {
  app::Run run({config, line, keys});
  return run_program(run, args);
}

// Runs with one output file and reads it back.
inline Outcome run_to_file(lines::LineSource* line, const std::vector<Key>& keys = {}) {
  app::Run run({{}, line, keys});
  return run_to_file(run);
}

// A line as a list of changes that ends, or breaks after so many changes, as a recording cut
// short does.
struct ChangeList {
  std::vector<lines::LineEvent> changes;
  std::uint64_t end = 0;               // in ticks of `base`
  std::size_t fails_after = SIZE_MAX;  // the source breaks after this many changes
  lines::TimeBase base{1, 1'000'000};
  bool ends = true;  // (a live source's: false goes on, idle, for ever)
};

// The line `line` describes, as a source (it breaks with "line: cut short").
inline lines::EventListSource listed_line(const ChangeList& line) {
  lines::EventListSource source(line.changes, line.end, line.base);
  source.fail_after(line.fails_after, "line: cut short");
  return source;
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
inline lines::LineBuilder keys_line(const std::string& views) {
  lines::LineBuilder line;
  for (unsigned char view : views) line.idle(50'000).frame(key_runs_us(view));
  line.idle(50'000);
  return line;
}

// The usage screen's first line, the address message's start, and other program texts in CP866.
inline const std::string kAddress378 =
    "\n\n\x80\xa4\xe0\xa5\xe1 \xa2\xa0\xe8\xa5\xa3\xae \xa8\xe1\xaf\xae\xab\xec\xa7\xe3\xa5\xac"
    "\xae\xa3\xae \xaf\xae\xe0\xe2\xa0 LPT1 - 378\n";

// A line that presses Ctrl-C (as the signal handler does) when it is asked for its n-th change.
class BreakingLine final : public lines::LineSource {
 public:
  BreakingLine(lines::EventListSource line, std::size_t break_at)
      : m_line(std::move(line)), m_break_at(break_at) {}
  void attach(pc::Pc* pc) { m_pc = pc; }
  lines::TimeBase time_base() const override { return m_line.time_base(); }
  lines::LineStatus next(lines::LineEvent& event) override {
    if (++m_asked == m_break_at && m_pc != nullptr) m_pc->request_break();
    return m_line.next(event);
  }
  const std::string& error() const override { return m_line.error(); }

 private:
  lines::EventListSource m_line;
  std::size_t m_break_at;
  std::size_t m_asked = 0;
  pc::Pc* m_pc = nullptr;
};

}  // namespace qx_test
