// Writes the line as a VCD file: one 1-bit wire TXD, as a logic analyzer exports it, so that
// PulseView and GTKWave open it and open_vcd() reads it back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lines/line_source.h"

namespace lines {

class VcdWriter {
 public:
  VcdWriter() = default;
  ~VcdWriter();  // closes an open file as it stands
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // The $timescale text of `base` ("1 us"); false when VCD has none for it (1, 10 or 100
  // of s, ms, us, ns, ps or fs).
  static bool timescale(TimeBase base, std::string& text);

  // Creates or truncates `path` and writes the header and the line's level at time 0.
  bool open(const std::string& path, TimeBase base, std::uint8_t initial_level = 1);
  // The line takes `level` at `time` (never earlier than the change before).
  bool change(std::uint64_t time, std::uint8_t level);
  // Ends the recording at `end` (not earlier than the last change) and closes the file.
  bool close(std::uint64_t end);

  // After a false result: one line naming the file and what went wrong.
  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& reason);
  bool write_time(std::uint64_t time);

  std::FILE* m_file = nullptr;
  std::string m_path;
  std::string m_error;
  std::uint64_t m_time = 0;
};

}  // namespace lines
