// Writes the line as a VCD file: one 1-bit wire TXD, as a logic analyzer exports it, so that
// PulseView and GTKWave open it and open_vcd() reads it back.
//
// The file is written in whole lines: whatever has been written of it (when the buffer fills,
// at flush(), at close()) ends at the end of a line, so that a recording cut short (the program
// killed, the power gone) reads back up to the last change written, its end then being the
// last time stamp in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // What has been written so far goes to the file now.
  bool flush();
  // Ends the recording at `end` (not earlier than the last change) and closes the file.
  bool close(std::uint64_t end);

  // After a false result: one line naming the file and what went wrong.
  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& reason);
  // `size` bytes of whole lines.
  bool put(const char* text, std::size_t size);
  bool write_out();
  // "#time", for a line that goes on.
  std::size_t format_time(char* out, std::uint64_t time);

  int m_fd = -1;
  std::string m_path;
  std::string m_error;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_fill = 0;
  std::uint64_t m_time = 0;
};

}  // namespace lines
