/*
 * Builds a VCD text file through stdio, one piece per call. open() writes the header and the level
 * at time 0, each change() appends a value, and close() adds a final time mark if the end lies
 * past the last one. m_time holds the last time written, which is how the calls refuse to go
 * backwards and avoid repeating a mark. Failures go through fail(), which leaves the message for
 * error().
 */
#include "lines/vcd_writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "lines/vcd_timescale.h"

namespace lines {
namespace {

// Writes `value` in decimal; returns the number of characters.
int format_decimal(char* out, std::uint64_t value) {
  // 20 digits hold the largest 64-bit value, 18446744073709551615. They come out lowest first, so
  // 120 is stored as 0, 2, 1 and reversed into `out`, without a terminating zero. The do-while
  // gives 0 its one digit.
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

}  // namespace

VcdWriter::~VcdWriter() {
  if (m_file != nullptr) std::fclose(m_file);
}

bool VcdWriter::timescale(TimeBase base, std::string& text) {
  // The fraction is not reduced: 2/2000000 is refused although it equals 1/1000000.
  if (base.numerator != 1 && base.numerator != 10 && base.numerator != 100) return false;
  for (const auto& [unit, per_second] : kVcdUnits) {
    if (base.denominator == per_second) {
      text = std::to_string(base.numerator) + " " + unit;
      return true;
    }
  }
  return false;
}

bool VcdWriter::fail(const std::string& reason) {
  m_error = m_path + ": " + reason;
  return false;
}

bool VcdWriter::open(const std::string& path, TimeBase base, std::uint8_t initial_level) {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  // Set before the first check that can fail, since fail() puts the path in front of its reason.
  m_path = path;
  m_time = 0;
  std::string scale;
  if (!timescale(base, scale)) {
    return fail("no VCD timescale for " + std::to_string(base.numerator) + "/" +
                std::to_string(base.denominator) + " s");
  }
  m_file = std::fopen(path.c_str(), "wb");
  if (m_file == nullptr) return fail(std::string("cannot create: ") + std::strerror(errno));
  const std::string header = "$timescale " + scale +
                             " $end\n"
                             "$scope module qx_read $end\n"
                             "$var wire 1 ! TXD $end\n"
                             "$upscope $end\n"
                             "$enddefinitions $end\n"
                             "#0 " +
                             (initial_level ? "1" : "0") + "!\n";
  if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
    return fail(std::string("write error: ") + std::strerror(errno));
  }
  return true;
}

bool VcdWriter::write_time(std::uint64_t time) {
  char line[24];
  line[0] = '#';
  // At most 21 characters with the '#'. No newline follows: the caller ends the line.
  const int length = 1 + format_decimal(line + 1, time);
  if (std::fwrite(line, 1, static_cast<std::size_t>(length), m_file) !=
      static_cast<std::size_t>(length)) {
    return fail(std::string("write error: ") + std::strerror(errno));
  }
  m_time = time;
  return true;
}

bool VcdWriter::change(std::uint64_t time, std::uint8_t level) {
  if (m_file == nullptr) return fail("not open");
  if (time < m_time) {
    return fail("change at " + std::to_string(time) + " after " + std::to_string(m_time));
  }
  // Changes at the time already written go on their own line under it.
  const bool stamp = time != m_time;
  // After open() at level 1, change(5, 0) writes "#5 0!" and a second change(5, 1) only "1!". A
  // change at 0 needs no mark either, as the header ends with "#0".
  if (stamp && !write_time(time)) return false;
  const char text[] = {' ', level ? '1' : '0', '!', '\n'};
  // Without a time mark the leading space is skipped, leaving 3 bytes of the 4.
  const char* begin = stamp ? text : text + 1;
  const std::size_t length = static_cast<std::size_t>(text + sizeof text - begin);
  if (std::fwrite(begin, 1, length, m_file) != length) {
    return fail(std::string("write error: ") + std::strerror(errno));
  }
  return true;
}

bool VcdWriter::close(std::uint64_t end) {
  if (m_file == nullptr) return fail("not open");
  bool ok = true;
  if (end < m_time) {
    ok = fail("end at " + std::to_string(end) + " before the change at " + std::to_string(m_time));
  } else if (end > m_time) {
    if (!write_time(end)) {
      ok = false;
    } else if (std::fputc('\n', m_file) == EOF) {
      ok = fail(std::string("write error: ") + std::strerror(errno));
    }
  }
  // fclose comes first in the condition so that the file is closed even after an earlier failure,
  // whose message `ok` then protects. Buffered bytes may only reach the file here, so its result
  // counts.
  if (std::fclose(m_file) != 0 && ok)
    ok = fail(std::string("write error: ") + std::strerror(errno));
  m_file = nullptr;
  return ok;
}

}  // namespace lines
