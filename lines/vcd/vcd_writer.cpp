/*
 * Turns level changes into VCD text, gathered in one buffer and written to a file descriptor in
 * order. open() must succeed first, then change() calls follow in time order, and close() ends the
 * recording. m_time holds the last time stamp formatted; both the order check and the choice to
 * write a new stamp rest on it.
 */
#include "lines/vcd/vcd_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lines/vcd/vcd_timescale.h"

namespace lines {
namespace {

// Bytes of whole lines held before they are written.
constexpr std::size_t kBufferBytes = 64 << 10;

// Writes `value` in decimal; returns the number of characters.
int format_decimal(char* out, std::uint64_t value) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
  char digits[20];
  int count = 0;
  // Runs at least once, so that 0 gives "0"; digits come out lowest first.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

}  // namespace

VcdWriter::~VcdWriter() {
  if (m_fd >= 0) {
    write_out();
    ::close(m_fd);
  }
}

// The fraction must match as it stands, since it is not reduced: 10/1000000 gives "10 us", but
// 1/100000, the same step, is refused.
bool VcdWriter::timescale(TimeBase base, std::string& text) {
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

bool VcdWriter::write_out() {
  const char* at = m_buffer.get();
  while (m_fill > 0) {
    const ssize_t wrote = ::write(m_fd, at, m_fill);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // The bytes left are dropped: after a partial write they no longer begin at the buffer's
      // start, where the next call would look.
      m_fill = 0;
      return fail(std::string("write error: ") + std::strerror(errno));
    }
    at += wrote;
    m_fill -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool VcdWriter::put(const char* text, std::size_t size) {
  // Makes room before copying, so a piece is never split; `size` must not exceed kBufferBytes.
  if (kBufferBytes - m_fill < size && !write_out()) return false;
  std::memcpy(m_buffer.get() + m_fill, text, size);
  m_fill += size;
  return true;
}

bool VcdWriter::open(const std::string& path, TimeBase base, std::uint8_t initial_level) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_path = path;
  m_time = 0;
  m_fill = 0;
  std::string scale;
  if (!timescale(base, scale)) {
    return fail("no VCD timescale for " + std::to_string(base.numerator) + "/" +
                std::to_string(base.denominator) + " s");
  }
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) return fail(std::string("cannot create: ") + std::strerror(errno));
  if (!m_buffer) m_buffer = std::make_unique<char[]>(kBufferBytes);
  const std::string header = "$timescale " + scale +
                             " $end\n"
                             "$scope module qx_read $end\n"
                             "$var wire 1 ! TXD $end\n"
                             "$upscope $end\n"
                             "$enddefinitions $end\n"
                             "#0\n" +
                             (initial_level ? "1" : "0") + "!\n";
  // Written out at once, so the file has a complete header before the first change.
  return put(header.data(), header.size()) && write_out();
}

std::size_t VcdWriter::format_time(char* out, std::uint64_t time) {
  out[0] = '#';
  m_time = time;
  return 1 + static_cast<std::size_t>(format_decimal(out + 1, time));
}

bool VcdWriter::change(std::uint64_t time, std::uint8_t level) {
  if (m_fd < 0) return fail("not open");
  if (time < m_time) {
    return fail("change at " + std::to_string(time) + " after " + std::to_string(m_time));
  }
  // Each value on a line of its own under its time stamp, as most writers put it (GTKWave's
  // converters read no value on the time stamp's line); a change at the time already
  // written goes under it.
  char line[32];
  // The longest text is 25 bytes: '#', 20 digits, a newline and the three of the value. After
  // open(), a change to 0 at time 0 adds just "0!"; one at 5 adds "#5" and "0!" on separate lines.
  std::size_t length = 0;
  if (time != m_time) {
    length = format_time(line, time);
    line[length++] = '\n';
  }
  line[length++] = level ? '1' : '0';
  line[length++] = '!';
  line[length++] = '\n';
  return put(line, length);
}

bool VcdWriter::flush() {
  if (m_fd < 0) return fail("not open");
  return write_out();
}

// An `end` equal to the last stamp adds nothing. The descriptor is closed even when `end` is
// refused or a write fails.
bool VcdWriter::close(std::uint64_t end) {
  if (m_fd < 0) return fail("not open");
  bool ok = true;
  if (end < m_time) {
    ok = fail("end at " + std::to_string(end) + " before the change at " + std::to_string(m_time));
  } else if (end > m_time) {
    char line[32];
    std::size_t length = format_time(line, end);
    line[length++] = '\n';
    ok = put(line, length);
  }
  // write_out() stands first so that it runs even after a failure, saving the changes still held.
  ok = write_out() && ok;
  if (::close(m_fd) != 0 && ok) ok = fail(std::string("write error: ") + std::strerror(errno));
  m_fd = -1;
  return ok;
}

}  // namespace lines
