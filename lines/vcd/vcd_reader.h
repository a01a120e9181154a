// The reader of a VCD recording, the source that open_vcd() returns: its header read and its
// line chosen in vcd_header.cpp, its value changes read in vcd_changes.cpp, opened and failed
// in vcd_source.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lines/line_source.h"
#include "lines/vcd/vcd_messages.h"
#include "lines/vcd/vcd_tokens.h"

namespace lines::vcd {

constexpr std::uint32_t kTopLevel = UINT32_MAX;

struct Scope {
  std::string name;
  std::uint32_t parent = kTopLevel;
  std::uint32_t depth = 1;  // of its variables: one more than the scopes around it
};

constexpr std::uint32_t kNoVariable = UINT32_MAX;

struct Variable {
  std::string id;
  std::string name;  // the reference, without a bit select
  std::uint32_t scope = kTopLevel;
  bool one_bit = false;  // a 1-bit signal of bits (not a real, an event or a string)
};

// What a value's character means: the nine values of std_logic (either case), which
// include Verilog's four.
enum class Value : std::uint8_t { none, zero, one, unknown, high_impedance };

// The open block of the body, up to its $end.
enum class Block { none, dumpvars, dumpall, dumpon, dumpoff };

class VcdSource final : public LineSource {
 public:
  VcdSource(std::string name, std::size_t buffer_bytes)
      : m_name(std::move(name)), m_tokens(buffer_bytes) {}

  // From here on the file is `fd`'s, which the source closes.
  void adopt(int fd) { m_tokens.adopt(fd); }
  // Reads the declarations and picks the line's variable (`signal` when `named`, else the
  // first 1-bit one). False with error() set when the header is bad.
  bool read_header(const std::string& signal, bool named);

  TimeBase time_base() const override { return m_base; }
  LineStatus next(LineEvent& event) override;
  std::string name() const override { return m_name; }
  const std::string& error() const override { return m_error; }
  // The values at a time stamp hold from it on; a fault after it is no earlier than it.
  std::uint64_t held_until() const override { return m_time; }
  bool progress(std::uint64_t& done, std::uint64_t& total) const override {
    total = m_tokens.size();
    done = std::min(m_tokens.consumed(), total);
    return total != 0;
  }
  std::vector<std::string> take_notices() override { return std::exchange(m_notices, {}); }

  // Turns an exception (out of memory) into the source's error.
  void fail_on_exception(const std::exception* exception);

 private:
  bool fail(std::uint64_t line, const std::string& reason);
  bool fail(const std::string& reason);
  bool fail_tokens();
  bool read(Token& token);
  // Header: the next token, or a "truncated header" failure.
  bool header_token(Token& token);
  // Header: the words up to `$end`, or skipped when `words` is null.
  bool words_to_end(std::vector<std::string>* words);
  bool parse_timescale(const std::vector<std::string>& words, std::uint64_t line);
  bool parse_scope(const std::vector<std::string>& words, std::uint64_t line);
  bool parse_var(const std::vector<std::string>& words, std::uint64_t line);
  bool choose(const std::string& signal, bool named);
  bool choose_named(const std::string& signal, const Variable*& chosen);
  // Does `signal` name `variable`: is it a trailing run of whole components of its path?
  bool names(const Variable& variable, std::string_view signal) const;
  // Its scopes' names and its own, joined by '.', cut some way after `limit` bytes.
  std::string path_of(const Variable& variable, std::size_t limit = kShownPath) const;
  std::uint64_t depth_of(const Variable& variable) const;

  LineStatus read_change(LineEvent& event);
  // Whether `text`, the file's last bytes with no newline after them, is what a line cut short
  // while it was written leaves (its recording killed): a time stamp before the time, or a
  // value of no signal. The recording then ends at the last whole line.
  bool cut_short(std::string_view text) const;
  LineStatus body_fail(std::uint64_t line, const std::string& reason);
  // A time stamp or a 0 or 1 of the line taken whole from the reader's buffer, as the general
  // way would take it: 1 a stamp, 2 a level (`level`), 0 none (nothing taken).
  int take_common(std::uint8_t& level);
  LineStatus finish(LineEvent& event);
  bool set_time(const Token& token);
  // Another signal's value: `id` must be one of the file's; `value` its level, if it is one.
  bool other(std::string_view id, Value value, const Token& token);
  bool keyword(const Token& token);
  // A value of the line that is no level (x, z, U, W, -).
  bool unknown_on_line(char c, std::uint64_t line);
  // A string change: `token` is its value, the identifier follows.
  bool string_change(const Token& token);
  // z on the line after its first level: a released line, which the port's pull-up holds
  // high; said once.
  void released(std::uint64_t line);
  // A vector or real change: `token` is its value, the identifier follows.
  bool vector_change(const Token& token, std::uint8_t& level, bool& changed);
  void note_never_changing();
  // Is `id` the line's identifier? (Asked of every change: most identifiers are one byte.)
  bool is_line_id(std::string_view id) const {
    return id.size() == m_id.size() &&
           (id.size() == 1 ? id[0] == m_id[0]
                           : std::memcmp(id.data(), m_id.data(), id.size()) == 0);
  }

  std::string m_name;
  TokenReader m_tokens;
  std::string m_error;
  std::uint64_t m_last_line = 1;
  std::vector<std::string> m_notices;

  TimeBase m_base;
  bool m_have_timescale = false;
  std::uint64_t m_latest_time = UINT64_MAX;
  std::vector<Scope> m_scopes;
  std::vector<std::uint32_t> m_open_scopes;
  std::vector<Variable> m_variables;

  std::string m_id;
  std::string m_signal;
  std::vector<std::string> m_others;  // sorted
  // Chosen without a name from several 1-bit signals: the levels each took (bit 0: 0, bit 1:
  // 1), to say at the end when the line never changed but another one did; their paths.
  bool m_watch_others = false;
  std::vector<std::uint8_t> m_other_levels;
  std::vector<std::uint32_t> m_other_variables;  // in m_variables; kNoVariable: no 1-bit one
  std::uint8_t m_line_levels = 0;

  std::uint64_t m_time = 0;
  std::uint8_t m_level = 1;
  bool m_had_level = false;  // the line has had a 0 or 1; before it, it is idle whatever it is
  bool m_dumping = true;     // false from $dumpoff to $dumpon
  bool m_said_released = false;
  Block m_block = Block::none;
  std::uint64_t m_block_line = 0;
  bool m_failed = false;
  bool m_ended = false;
};

}  // namespace lines::vcd
