// A key table file: the codes of a handset, one key a line, for the program to decode with in
// place of its built-in table (QX_TABLE), for the built-in handset and the recording generator
// to send, and as qx_learn writes what it has learned. man qx-table (section 5) is the
// format's reference; the sigrok decoder's reader (decoders/qx/table_file.py) reads it alike.
//
//   # comment
//   unit 0.0008343          the unit, in seconds (or with s, ms or us after it)
//   window 0.8 1.1          the window, optional (0.8 1.1 unless given)
//   key 3 6                 a key: the character the screen shows, then its runs, low first:
//   key A 1 1 6ms           a whole number of units, or a time (6ms, 2.24ms, 850us, 0.006s)
//
// The runs become the program's ticks as its built-in table's do: seconds divided by the
// single-precision tick in double precision, truncated toward zero. A run of a frame passes
// an entry's run of n ticks when it lies strictly between the window's factors times n, each
// product rounded to single precision; the first entry in the file's order whose every run
// passes, and whose list ends with the frame's, is the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lines {

// The program's limits and arithmetic, which a table keeps (the tests hold them against the
// program's own).
constexpr int kTableKeysMax = 30;   // entries of the program's table
constexpr int kTableRunSlots = 10;  // runs an entry holds
// A frame's last run is low (the high one after it ends the frame), so a key has an odd
// number of runs: at most 9.
constexpr int kTableRunsMax = 9;
constexpr double kRunLimitSeconds = 0.008;    // a run this long ends a frame
constexpr float kProgramTickSeconds = 2e-5f;  // the program's tick, as it divides by it
constexpr double kDefaultWindowLow = 0.8;
constexpr double kDefaultWindowHigh = 1.1;
// The tick the program counts while it measures a frame: the PC timer's divisor over its clock.
constexpr double kMeasuringTickSeconds = 23.0 / 1193180;

// A run as the program counts it: seconds / tick, in double precision, truncated.
std::uint16_t program_ticks(double seconds);
// A window's bound for an entry's run of `ticks`: ticks * factor, rounded to single precision.
float window_bound(std::uint16_t ticks, double factor);

struct TableKey {
  std::string shown;                 // the character as the screen shows it, UTF-8
  std::uint8_t byte = 0;             // its code page 866 byte
  std::vector<double> runs;          // seconds, the first low
  std::vector<std::uint16_t> ticks;  // the same as the program counts them
  int line = 0;                      // of the file
};

struct KeyTable {
  std::string name;  // the file as its messages name it
  double unit = 0;   // seconds
  double window_low = kDefaultWindowLow;
  double window_high = kDefaultWindowHigh;
  std::vector<TableKey> keys;  // in the order of matching
  // Entries whose windows overlap, both of them able to match: "NAME:LINE: ...".
  std::vector<std::string> notices;
};

// What is wrong with a key's character, as a table's message says it; empty when the screen
// shows it as that key (`byte` then its code page 866 byte).
std::string key_character_fault(std::string_view character, std::uint8_t& byte);

// Whether `key` accepts a frame of these runs (ticks as measured), as the program matches.
bool key_accepts(const KeyTable& table, const TableKey& key,
                 const std::vector<std::uint16_t>& runs);
// The first key of the table that accepts the runs; -1 when none does.
int match_key(const KeyTable& table, const std::vector<std::uint16_t>& runs);

// The table in `text`, the file `name`; false with `error` set to one line, "NAME:LINE: what
// is wrong", when it is no table the program can take.
bool parse_key_table(std::string_view text, const std::string& name, KeyTable& table,
                     std::string& error);
// The same for a file; "PATH: cannot read: why" when it cannot be read.
bool read_key_table(const std::string& path, KeyTable& table, std::string& error);
// A file's text, up to one byte more than a table may have; false with `why` (the system's
// reason) when it cannot be read.
bool read_table_text(const std::string& path, std::string& text, std::string& why);

// A table written as a file holds it: a key's run is a whole number of units when `units` is
// more than 0, else its time.
struct WrittenRun {
  int units = 0;
  double seconds = 0;
};
struct WrittenKey {
  std::string shown;
  std::vector<WrittenRun> runs;
  std::string comment;  // after the runs, when not empty
};
// The text of a table file: `heading` (lines of comment, each without its "# "), the unit, the
// window when it is not the default, then the keys.
std::string table_text(const std::vector<std::string>& heading, double unit, double window_low,
                       double window_high, const std::vector<WrittenKey>& keys);
// `seconds` as few digits as read back the same, without an exponent: "0.0008343".
std::string exact_decimal(double seconds);
// A time as a table writes it: milliseconds with as few digits as read back the same ("6ms").
std::string time_text(double seconds);

}  // namespace lines
