// The key table reader on any file. None crashes; a file refused gets an error of one line
// that names the file and a line of it, of a bounded length; a table taken keeps the
// program's limits (at most 30 keys, each of 1 to 9 runs, an odd number of them, each at least
// a tick and under 8 ms, the window around 1), and written back as a file (every run as its
// time) is taken again as the same entries and window.
//
// The input: the file's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "lines/handset/table_file.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::escaped;

constexpr std::size_t kLongestError = 1024;

// Whether the error begins "t.qxt:LINE: ".
bool names_a_line(const std::string& error) {
  const std::string name = "t.qxt:";
  if (error.compare(0, name.size(), name) != 0) return false;
  std::size_t i = name.size();
  const std::size_t digits = i;
  while (i < error.size() && error[i] >= '0' && error[i] <= '9') ++i;
  return i > digits && error.compare(i, 2, ": ") == 0 && error[digits] != '0';
}

void expect_limits(const lines::KeyTable& table, const std::string& text) {
  check(!table.keys.empty() && table.keys.size() <= lines::kTableKeysMax,
        std::to_string(table.keys.size()) + " keys taken: " + escaped(text));
  check(table.window_low > 0 && table.window_low < 1 && table.window_high > 1,
        "a window without 1 in it taken: " + escaped(text));
  for (const lines::TableKey& key : table.keys) {
    const std::size_t runs = key.ticks.size();
    check(runs >= 1 && runs <= lines::kTableRunsMax && runs % 2 == 1 && key.runs.size() == runs,
          std::to_string(runs) + " runs taken: " + escaped(text));
    for (std::size_t n = 0; n < runs; ++n) {
      check(key.ticks[n] >= 1 && key.runs[n] < lines::kRunLimitSeconds &&
                key.ticks[n] == lines::program_ticks(key.runs[n]),
            "a run of " + std::to_string(key.ticks[n]) + " ticks taken: " + escaped(text));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lines::KeyTable table;
  std::string error;
  if (!lines::parse_key_table(text, "t.qxt", table, error)) {
    check(names_a_line(error), "the error names no line: " + escaped(error));
    check(qx_fuzz::one_line(error), "the error is not one line: " + escaped(error));
    check(error.size() <= kLongestError,
          "the error is " + std::to_string(error.size()) + " bytes long: " + escaped(error));
    return 0;
  }
  expect_limits(table, text);
  for (const std::string& notice : table.notices) {
    check(names_a_line(notice) && qx_fuzz::one_line(notice) && notice.size() <= kLongestError,
          "a notice: " + escaped(notice));
  }
  std::vector<lines::WrittenKey> keys;
  for (const lines::TableKey& key : table.keys) {
    lines::WrittenKey written{key.shown, {}, ""};
    for (const double seconds : key.runs) written.runs.push_back(lines::WrittenRun{0, seconds});
    keys.push_back(written);
  }
  const std::string again_text =
      lines::table_text({"written back"}, table.unit, table.window_low, table.window_high, keys);
  lines::KeyTable again;
  check(lines::parse_key_table(again_text, "t.qxt", again, error),
        "taken, written back " + escaped(again_text) + " refused: " + escaped(error));
  check(again.window_low == table.window_low && again.window_high == table.window_high &&
            again.keys.size() == table.keys.size(),
        "written back as another table: " + escaped(again_text));
  for (std::size_t k = 0; k < table.keys.size(); ++k) {
    check(again.keys[k].shown == table.keys[k].shown && again.keys[k].runs == table.keys[k].runs &&
              again.keys[k].ticks == table.keys[k].ticks,
          "key " + std::to_string(k + 1) + " written back as another: " + escaped(again_text));
  }
  check(again.notices.size() == table.notices.size(), "written back with other notices");
  return 0;
}
