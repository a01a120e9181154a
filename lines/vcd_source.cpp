#include "lines/vcd_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef QX_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "lines/named_path.h"
#include "lines/stop_request.h"
#include "lines/vcd_timescale.h"

namespace lines {
namespace {

constexpr std::size_t kMinBufferBytes = 16;
// Limits of a header, far beyond what any design needs, so that a damaged or hostile file
// costs a line of error instead of the memory it asks for.
constexpr std::size_t kMaxNameBytes = 4096;
constexpr std::size_t kMaxScopeDepth = 1024;
// A converter's note on the first line, before the header ("META samplerate: 1000000").
constexpr std::size_t kMaxFirstLineBytes = 4096;
// How many names a message lists before it says how many more there are.
constexpr std::size_t kListed = 8;

constexpr char kOutOfMemory[] = "out of memory";
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// What a byte of the file is to the tokenizer.
enum ByteClass : std::uint8_t { kWordByte, kSpaceByte, kNewlineByte, kNulByte };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const char c : {' ', '\t', '\r', '\v', '\f'})
    classes[static_cast<unsigned char>(c)] = kSpaceByte;
  classes['\n'] = kNewlineByte;
  classes[0] = kNulByte;
  return classes;
}();

// A token as it shows in a message: at most `limit` printable characters.
std::string shown(std::string_view text, std::size_t limit = 32) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const char c = text[i];
    out += (c >= 0x20 && c <= 0x7e) ? c : '?';
  }
  if (text.size() > limit) out += "...";
  return out;
}

// A signal's path in a message.
constexpr std::size_t kShownPath = 120;

std::string shown_path(std::string_view path) {
  return shown(path, kShownPath);
}

// "a, b, c": the first kListed of `count` names, then how many more.
std::string listed(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kListed; ++i) {
    if (i > 0) out += ", ";
    out += shown_path(names[i]);
  }
  if (count > kListed) out += " and " + std::to_string(count - kListed) + " more";
  return out;
}

// What a file that is no VCD is, by its first bytes: another packer's or another format's,
// and what to do with it. (None of them can begin a VCD, which is text.)
struct Foreign {
  std::string_view magic;  // the file's first bytes
  const char* what;
};

constexpr Foreign kForeign[] = {
    {"\xfd"
     "7zXZ",
     "xz-compressed: unpack it first (unxz)"},
    {"BZh", "bzip2-compressed: unpack it first (bunzip2)"},
    {"\x28\xb5\x2f\xfd", "zstd-compressed: unpack it first (unzstd)"},
    {"7z\xbc\xaf\x27\x1c", "a 7-Zip archive: unpack it first (7z x)"},
    // A sigrok session is a zip archive whose first member is its version or metadata.
    {"PK\x03\x04", nullptr},
    // GTKWave's FST: a header block (type 0) of 329 bytes; GHDL's own waveform format.
    {std::string_view("\0\0\0\0\0\0\0\x01\x49", 9),
     "a GTKWave FST file: convert it to a VCD first (fst2vcd)"},
    {"GHDLwave", "a GHDL waveform (GHW) file: record a VCD instead (ghdl -r ... --vcd=FILE)"},
};

constexpr std::size_t kPeekBytes = 64;  // enough for a zip's first member's name

// The first member's name in a zip archive's first bytes.
std::string_view first_zip_member(const char* bytes, std::size_t count) {
  constexpr std::size_t kNameAt = 30;
  if (count < kNameAt) return {};
  const std::size_t length = static_cast<unsigned char>(bytes[26]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(bytes[27])) << 8;
  return std::string_view(bytes + kNameAt, std::min(length, count - kNameAt));
}

// The bytes of a recording's file: as they are, or inflated when the file is
// gzip-compressed (whatever its name), through a buffer of its own.
class Input {
 public:
  explicit Input(std::size_t capacity) : m_capacity(capacity) {}
  ~Input() {
#ifdef QX_HAVE_ZLIB
    if (m_compressed) ::inflateEnd(&m_stream);
#endif
    if (m_fd >= 0) ::close(m_fd);
  }
  // From here on the file is `fd`'s, which this closes.
  void adopt(int fd) {
    m_fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      m_size = static_cast<std::uint64_t>(info.st_size);
    }
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Looks at the file's first bytes. False with fault() set when they cannot be read or are
  // another format's (`name`: the file as a message names it).
  bool start(const std::string& name);
  // Up to `size` bytes of the recording into `out`; 0 at its end or on a fault (the bytes
  // before a fault come first).
  std::size_t read(char* out, std::size_t size) {
    if (m_compressed) return inflate_into(out, size);
    if (m_peeked_at < m_peeked) {
      const std::size_t count = std::min(size, m_peeked - m_peeked_at);
      std::memcpy(out, m_peek + m_peeked_at, count);
      m_peeked_at += count;
      return count;
    }
    return read_file(out, size);
  }
  // After 0 from read(): why, when it was no clean end ("read error: ..."); else empty.
  const std::string& fault() const {
    return m_fault;
  }
  // After 0 from read(): the end came from a stop, in the middle of a read.
  bool stopped() const {
    return m_stopped;
  }
  bool compressed() const {
    return m_compressed;
  }
  // Bytes of the file taken in so far, not counting those read but not yet inflated.
  std::uint64_t taken() const;
  // The file's size (0 when it has none, as a pipe).
  std::uint64_t size() const {
    return m_size;
  }

 private:
  std::size_t read_file(char* out, std::size_t size);
  std::size_t inflate_into(char* out, std::size_t size);

  int m_fd = -1;
  std::size_t m_capacity;
  std::uint64_t m_size = 0;
  std::uint64_t m_file_read = 0;
  bool m_file_ended = false;
  bool m_stopped = false;
  std::string m_fault;
  char m_peek[kPeekBytes] = {};
  std::size_t m_peeked = 0;
  std::size_t m_peeked_at = 0;
  bool m_compressed = false;
#ifdef QX_HAVE_ZLIB
  bool m_member_open = false;
  z_stream m_stream{};
  std::unique_ptr<unsigned char[]> m_packed;
#endif
};

std::size_t Input::read_file(char* out, std::size_t size) {
  while (!m_file_ended) {
    // Once the run is asked to stop, a read that would wait (a FIFO that stalls) is not made.
    pollfd ready{m_fd, POLLIN, 0};
    if (stop_requested() && ::poll(&ready, 1, 0) == 0) {
      m_stopped = true;
      m_file_ended = true;
      break;
    }
    const ssize_t got = ::read(m_fd, out, size);
    if (got > 0) {
      m_file_read += static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
    // A signal while the read blocks (a FIFO that stalls) ends the recording here when the
    // run was asked to stop; any other is retried.
    if (got < 0 && errno == EINTR && !stop_requested()) continue;
    m_stopped = got < 0 && errno == EINTR;
    if (got < 0 && !m_stopped) m_fault = std::string("read error: ") + std::strerror(errno);
    m_file_ended = true;
  }
  return 0;
}

bool Input::start(const std::string& name) {
  // Two bytes tell gzip and every other format's first two; only a file that begins as one
  // of those is read further before its tokens (a FIFO's writer may send a little at a time).
  const auto peek = [&](std::size_t count) {
    while (m_peeked < count) {
      const std::size_t got = read_file(m_peek + m_peeked, count - m_peeked);
      if (got == 0) return false;
      m_peeked += got;
    }
    return true;
  };
  if (!peek(2)) return m_fault.empty();
  const std::string_view first(m_peek, 2);
  if (std::any_of(std::begin(kForeign), std::end(kForeign),
                  [&](const Foreign& f) { return f.magic.substr(0, 2) == first; })) {
    peek(kPeekBytes);
    if (!m_fault.empty()) return false;
    const std::string_view head(m_peek, m_peeked);
    for (const Foreign& foreign : kForeign) {
      if (!head.starts_with(foreign.magic)) continue;
      if (foreign.what != nullptr) {
        m_fault = foreign.what;
      } else {
        const std::string_view member = first_zip_member(m_peek, m_peeked);
        m_fault = member == "version" || member == "metadata"
                      ? "a sigrok session: use sr:" + name
                      : "a zip archive: unpack it first (unzip)";
      }
      return false;
    }
  }
  if (static_cast<unsigned char>(m_peek[0]) != 0x1f ||
      static_cast<unsigned char>(m_peek[1]) != 0x8b) {
    return true;
  }
#ifndef QX_HAVE_ZLIB
  m_fault =
      "gzip-compressed, and this qx_read was built without zlib (install zlib1g-dev and "
      "build again, or gunzip the file)";
  return false;
#else
  m_packed.reset(new unsigned char[m_capacity]);
  if (::inflateInit2(&m_stream, 16 + MAX_WBITS) != Z_OK) {
    m_fault = kOutOfMemory;
    return false;
  }
  m_compressed = true;
  m_member_open = true;
  std::memcpy(m_packed.get(), m_peek, m_peeked);
  m_stream.next_in = m_packed.get();
  m_stream.avail_in = static_cast<uInt>(m_peeked);
  return true;
#endif
}

std::uint64_t Input::taken() const {
#ifdef QX_HAVE_ZLIB
  if (m_compressed) return m_file_read - m_stream.avail_in;
#endif
  return m_file_read;
}

std::size_t Input::inflate_into(char* out, std::size_t size) {
#ifndef QX_HAVE_ZLIB
  (void)out;
  (void)size;
  return 0;
#else
  if (!m_fault.empty()) return 0;
  m_stream.next_out = reinterpret_cast<unsigned char*>(out);
  m_stream.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
  const uInt room = m_stream.avail_out;
  while (m_stream.avail_out == room) {
    if (m_stream.avail_in == 0) {
      const std::size_t got = read_file(reinterpret_cast<char*>(m_packed.get()), m_capacity);
      if (got == 0) {
        // A gzip file may hold several members one after another; it ends after one.
        if (m_fault.empty() && !m_stopped && m_member_open) {
          m_fault = "the compressed data ends early";
        }
        return 0;
      }
      m_stream.next_in = m_packed.get();
      m_stream.avail_in = static_cast<uInt>(got);
    }
    if (!m_member_open) {
      ::inflateReset(&m_stream);
      m_member_open = true;
    }
    const int result = ::inflate(&m_stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      m_member_open = false;
    } else if (result == Z_MEM_ERROR) {
      m_fault = kOutOfMemory;
      break;
    } else if (result != Z_OK && !(result == Z_BUF_ERROR && m_stream.avail_in == 0)) {
      m_fault = std::string("damaged compressed data (") +
                (m_stream.msg != nullptr ? m_stream.msg : "inflate failed") + ")";
      break;
    }
  }
  // What inflated before a fault is handed out first; the fault ends the next read.
  return room - m_stream.avail_out;
#endif
}

struct Token {
  std::string_view text;  // valid until the next token is read
  std::uint64_t line = 0;
  bool last = false;  // the file's last bytes, with no space or newline after them
};

// Whitespace-separated tokens of a file, read through one fixed buffer. A token must be
// shorter than the buffer; one that is not, and a NUL byte, end the tokens with a fault.
class TokenReader {
 public:
  explicit TokenReader(std::size_t capacity)
      : m_input(capacity), m_buffer(new char[capacity]), m_capacity(capacity) {}

  void adopt(int fd) { m_input.adopt(fd); }
  bool start(const std::string& name) {
    return m_input.start(name) || fault_here(0, m_input.fault());
  }
  // False at the end of the file or on a fault (fault() is then set).
  bool next(Token& token);
  // Skips the rest of the line the last token was on; false when it runs on past `limit`
  // bytes or to the end of the file.
  bool skip_line(std::size_t limit);
  // After a false result: why, when it was no clean end; the line of the file it names (0:
  // none).
  const std::string& fault() const { return m_fault; }
  std::uint64_t fault_line() const { return m_fault_line; }
  // How much of the file has been taken so far, and its size (0 when it has none).
  std::uint64_t consumed() const {
    return m_input.compressed() ? m_input.taken() : m_input.taken() - (m_len - m_pos);
  }
  std::uint64_t size() const { return m_input.size(); }

 private:
  // Reads more bytes after the first m_len; false when none came.
  bool fill();
  bool fault_here(std::uint64_t line, const std::string& reason) {
    m_fault = reason;
    m_fault_line = line;
    return false;
  }

  Input m_input;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity;
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
  std::uint64_t m_line = 1;
  std::string m_fault;
  std::uint64_t m_fault_line = 0;
};

bool TokenReader::fill() {
  const std::size_t got = m_input.read(m_buffer.get() + m_len, m_capacity - m_len);
  if (got == 0) {
    if (!m_input.fault().empty()) fault_here(0, m_input.fault());
    return false;
  }
  m_len += got;
  return true;
}

bool TokenReader::next(Token& token) {
  if (!m_fault.empty()) return false;
  char* const buffer = m_buffer.get();
  for (;;) {
    while (m_pos < m_len) {
      const std::uint8_t kind = kByteClass[static_cast<unsigned char>(buffer[m_pos])];
      if (kind == kWordByte) break;
      if (kind == kNulByte) return fault_here(m_line, "NUL byte");
      if (kind == kNewlineByte) ++m_line;
      ++m_pos;
    }
    if (m_pos < m_len) break;
    m_pos = m_len = 0;
    if (!fill()) return false;
  }
  token.line = m_line;
  token.last = false;
  std::size_t start = m_pos;
  for (;;) {
    while (m_pos < m_len && kByteClass[static_cast<unsigned char>(buffer[m_pos])] == kWordByte) {
      ++m_pos;
    }
    if (m_pos < m_len) break;
    // The token runs on past what has been read: move it to the front and read on.
    if (start > 0) {
      std::memmove(buffer, buffer + start, m_len - start);
      m_len -= start;
      m_pos = m_len;
      start = 0;
    } else if (m_len == m_capacity) {
      return fault_here(token.line, "token too long");
    }
    if (!fill()) {
      token.last = true;
      break;
    }
  }
  // (A token cut short by a stop is no token: the rest of it never came.)
  if (!m_fault.empty() || m_input.stopped()) return false;
  token.text = std::string_view(buffer + start, m_pos - start);
  return true;
}

bool TokenReader::skip_line(std::size_t limit) {
  for (std::size_t skipped = 0;; ++skipped) {
    if (m_pos == m_len) {
      m_pos = m_len = 0;
      if (!fill()) return false;
    }
    const char c = m_buffer[m_pos];
    if (c == 0) return fault_here(m_line, "NUL byte");
    if (skipped == limit) return false;
    ++m_pos;
    if (c == '\n') {
      ++m_line;
      return true;
    }
  }
}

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

bool is_bit_type(std::string_view type) {
  return type != "real" && type != "realtime" && type != "real_parameter" && type != "event" &&
         type != "string";
}

// What a value's character means: the nine values of std_logic (either case), which
// include Verilog's four.
enum class Value : std::uint8_t { none, zero, one, unknown, high_impedance };

constexpr std::array<Value, 256> kValues = [] {
  std::array<Value, 256> values{};
  for (const char c : {'0', 'L', 'l'}) values[static_cast<unsigned char>(c)] = Value::zero;
  for (const char c : {'1', 'H', 'h'}) values[static_cast<unsigned char>(c)] = Value::one;
  for (const char c : {'x', 'X', 'u', 'U', 'w', 'W', '-'}) {
    values[static_cast<unsigned char>(c)] = Value::unknown;
  }
  for (const char c : {'z', 'Z'}) values[static_cast<unsigned char>(c)] = Value::high_impedance;
  return values;
}();

Value value_of(char c) {
  return kValues[static_cast<unsigned char>(c)];
}

// A value that is no level, as a message names it.
std::string unknown_name(char c) {
  if (c == 'X' || c == 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
  if (c == 'u' || c == 'w') return std::string(1, static_cast<char>(c - 'a' + 'A'));
  return std::string(1, c);
}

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

bool VcdSource::fail(std::uint64_t line, const std::string& reason) {
  m_error = m_name + ":" + std::to_string(line) + ": " + reason;
  m_failed = true;
  return false;
}

bool VcdSource::fail(const std::string& reason) {
  m_error = m_name + ": " + reason;
  m_failed = true;
  return false;
}

void VcdSource::fail_on_exception(const std::exception* exception) {
  m_failed = true;
  try {
    // A null pointer counts as out of memory. Building the message allocates too, so a throw here
    // falls back to the bare text, without the file's name.
    const bool memory = exception == nullptr || dynamic_cast<const std::bad_alloc*>(exception);
    m_error = m_name + ": " + (memory ? std::string(kOutOfMemory) : exception->what());
  } catch (...) {
    m_error = kOutOfMemory;
  }
}

bool VcdSource::fail_tokens() {
  if (m_tokens.fault_line() != 0) return fail(m_tokens.fault_line(), m_tokens.fault());
  return fail(m_tokens.fault());
}

bool VcdSource::read(Token& token) {
  if (!m_tokens.next(token)) {
    if (!m_tokens.fault().empty()) fail_tokens();
    return false;
  }
  m_last_line = token.line;
  return true;
}

bool VcdSource::header_token(Token& token) {
  if (read(token)) return true;
  if (m_failed) return false;
  return fail(m_last_line, "truncated header");
}

bool VcdSource::words_to_end(std::vector<std::string>* words) {
  Token token;
  for (;;) {
    if (!header_token(token)) return false;
    if (token.text == "$end") return true;
    if (words != nullptr) words->emplace_back(token.text);
  }
}

bool VcdSource::parse_timescale(const std::vector<std::string>& words, std::uint64_t line) {
  std::string text;
  std::string spaced;
  for (const std::string& word : words) {
    text += word;
    spaced += (spaced.empty() ? "" : " ") + word;
  }
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string number = text.substr(0, digits);
  const std::string unit = text.substr(digits);
  const std::uint64_t multiplier = number == "1"     ? 1
                                   : number == "10"  ? 10
                                   : number == "100" ? 100
                                                     : 0;
  for (const auto& [name, per_second] : kVcdUnits) {
    if (multiplier != 0 && unit == name) {
      m_base = TimeBase{multiplier, per_second};
      m_have_timescale = true;
      return true;
    }
  }
  return fail(line, "bad timescale '" + shown(spaced, 64) + "'");
}

bool VcdSource::parse_scope(const std::vector<std::string>& words, std::uint64_t line) {
  if (m_open_scopes.size() == kMaxScopeDepth) {
    return fail(line, "scopes nested more than " + std::to_string(kMaxScopeDepth) + " deep");
  }
  Scope scope;
  if (!words.empty()) scope.name = words.back();
  if (scope.name.size() > kMaxNameBytes) {
    return fail(line, "scope name longer than " + std::to_string(kMaxNameBytes) + " bytes");
  }
  if (!m_open_scopes.empty()) {
    scope.parent = m_open_scopes.back();
    scope.depth = m_scopes[scope.parent].depth + 1;
  }
  m_open_scopes.push_back(static_cast<std::uint32_t>(m_scopes.size()));
  m_scopes.push_back(std::move(scope));
  return true;
}

bool VcdSource::parse_var(const std::vector<std::string>& words, std::uint64_t line) {
  if (words.size() < 4) return fail(line, "bad $var");
  const std::string& width = words[1];
  if (width.empty() || width.size() > 9 ||
      !std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(line, "bad $var width '" + shown(width) + "'");
  }
  if (words[2].size() > kMaxNameBytes || words[3].size() > kMaxNameBytes) {
    return fail(line, "$var name longer than " + std::to_string(kMaxNameBytes) + " bytes");
  }
  Variable variable;
  variable.one_bit = std::stoull(width) == 1 && is_bit_type(words[0]);
  variable.id = words[2];
  variable.name = words[3].substr(0, words[3].find('['));
  if (!m_open_scopes.empty()) variable.scope = m_open_scopes.back();
  m_variables.push_back(std::move(variable));
  return true;
}

bool VcdSource::read_header(const std::string& signal, bool named) {
  if (!m_tokens.start(m_name)) return fail_tokens();
  Token token;
  bool first = true;
  for (;;) {
    if (!header_token(token)) return false;
    std::string_view word = token.text;
    const std::uint64_t line = token.line;
    std::vector<std::string> words;
    // A UTF-8 byte-order mark, as some editors write, before the first keyword.
    if (first && line == 1 && word.starts_with(kByteOrderMark)) {
      word.remove_prefix(kByteOrderMark.size());
      if (word.empty()) continue;
    }
    if (first && line == 1 && word[0] != '$') {
      // A converter's line of its own before the header. (Skipping it reads on through the
      // buffer that holds the word.)
      first = false;
      const std::string first_word = shown(word);
      if (m_tokens.skip_line(kMaxFirstLineBytes)) continue;
      if (m_failed || !m_tokens.fault().empty()) return fail_tokens();
      return fail(line, "unexpected '" + first_word + "' in the header");
    }
    first = false;
    if (word == "$enddefinitions") {
      if (!words_to_end(nullptr)) return false;
      return choose(signal, named);
    } else if (word == "$timescale") {
      if (!words_to_end(&words) || !parse_timescale(words, line)) return false;
    } else if (word == "$scope") {
      if (!words_to_end(&words) || !parse_scope(words, line)) return false;
    } else if (word == "$upscope") {
      if (!words_to_end(nullptr)) return false;
      if (!m_open_scopes.empty()) m_open_scopes.pop_back();
    } else if (word == "$var") {
      if (!words_to_end(&words) || !parse_var(words, line)) return false;
    } else if (word[0] == '$' && word != "$end") {
      // $date, $version, $comment and the like.
      if (!words_to_end(nullptr)) return false;
    } else {
      return fail(line, "unexpected '" + shown(word) + "' in the header");
    }
  }
}

std::string VcdSource::path_of(const Variable& variable, std::size_t limit) const {
  std::vector<std::uint32_t> scopes;
  for (std::uint32_t at = variable.scope; at != kTopLevel; at = m_scopes[at].parent) {
    scopes.push_back(at);
  }
  std::string path;
  for (auto at = scopes.rbegin(); at != scopes.rend() && path.size() <= limit; ++at) {
    path += m_scopes[*at].name;
    path += '.';
  }
  if (path.size() <= limit) path += variable.name;
  return path;
}

std::uint64_t VcdSource::depth_of(const Variable& variable) const {
  const std::uint64_t scopes = variable.scope == kTopLevel ? 0 : m_scopes[variable.scope].depth;
  return scopes +
         static_cast<std::uint64_t>(std::count(variable.name.begin(), variable.name.end(), '.'));
}

bool VcdSource::names(const Variable& variable, std::string_view signal) const {
  // Matched from the path's end, part by part: the name, then each scope's name upwards,
  // with a '.' between them (never the whole path built: a hostile one may be megabytes).
  std::string_view rest = signal;
  std::uint32_t scope = variable.scope;
  std::string_view part = variable.name;
  for (;;) {
    if (rest.size() < part.size()) {
      // It ends inside a part: at one of a dotted name's dots.
      return part.ends_with(rest) && part[part.size() - rest.size() - 1] == '.';
    }
    if (!rest.ends_with(part)) return false;
    rest.remove_suffix(part.size());
    if (rest.empty()) return true;  // at the path's start or at a '.'
    if (scope == kTopLevel || !rest.ends_with('.')) return false;
    rest.remove_suffix(1);
    if (rest.empty()) return false;
    part = m_scopes[scope].name;
    scope = m_scopes[scope].parent;
  }
}

bool VcdSource::choose_named(const std::string& signal, const Variable*& chosen) {
  // A trailing run of whole components of its path: its name, the last parts of a dotted
  // name (a flattened hierarchy's), its scopes' names before it (tb.hs.txd under Verilator's
  // TOP), up to its whole path.
  std::vector<const Variable*> candidates;
  for (const Variable& variable : m_variables) {
    if (names(variable, signal)) candidates.push_back(&variable);
  }
  if (candidates.empty()) {
    std::vector<std::string> paths;
    std::size_t count = 0;
    for (const Variable& variable : m_variables) {
      if (!variable.one_bit) continue;
      if (++count <= kListed) paths.push_back(path_of(variable));
    }
    return fail("no signal named " + shown_path(signal) +
                (count == 0 ? "" : " (its 1-bit signals: " + listed(paths, count) + ")"));
  }
  // Of a name that a 1-bit signal and another have, the 1-bit one.
  if (std::any_of(candidates.begin(), candidates.end(),
                  [](const Variable* v) { return v->one_bit; })) {
    std::erase_if(candidates, [](const Variable* v) { return !v->one_bit; });
  }
  // The top-most; one signal may show in several scopes under one identifier.
  std::uint64_t top = UINT64_MAX;
  for (const Variable* variable : candidates) top = std::min(top, depth_of(*variable));
  chosen = *std::find_if(candidates.begin(), candidates.end(),
                         [&](const Variable* v) { return depth_of(*v) == top; });
  std::vector<std::string> level;  // the candidates at the top-most depth
  std::vector<std::string> deeper;
  std::size_t level_count = 0;
  std::size_t deeper_count = 0;
  std::vector<std::string_view> ids;
  for (const Variable* variable : candidates) {
    // The chosen signal where it shows again, deeper or not, is no other signal.
    if (variable != chosen && variable->id == chosen->id) continue;
    if (std::find(ids.begin(), ids.end(), variable->id) != ids.end()) continue;
    const bool top_most = depth_of(*variable) == top;
    ids.push_back(variable->id);
    std::vector<std::string>& list = top_most ? level : deeper;
    std::size_t& count = top_most ? level_count : deeper_count;
    if (++count <= kListed) list.push_back(path_of(*variable));
  }
  if (level_count > 1) {
    return fail("more than one signal named " + shown_path(signal) +
                " at the same depth: " + listed(level, level_count));
  }
  if (!chosen->one_bit) return fail("signal " + shown_path(signal) + " is not a 1-bit signal");
  if (deeper_count > 0) {
    m_notices.push_back(m_name + ": " + shown_path(signal) + " names more than one signal: " +
                        "the line is the top-most, " + shown_path(path_of(*chosen)) + " (not " +
                        listed(deeper, deeper_count) + ")");
  }
  return true;
}

bool VcdSource::choose(const std::string& signal, bool named) {
  if (!m_have_timescale) {
    return fail(
        "no $timescale: add one before $enddefinitions with the step of the file's time "
        "stamps, as '$timescale 1 us $end'");
  }
  const Variable* chosen = nullptr;
  if (named) {
    if (!choose_named(signal, chosen)) return false;
  } else {
    for (const Variable& variable : m_variables) {
      if (variable.one_bit) {
        chosen = &variable;
        break;
      }
    }
    if (chosen == nullptr) return fail("no 1-bit signal");
  }
  m_id = chosen->id;
  m_signal = shown_path(chosen->name);
  for (const Variable& variable : m_variables) {
    if (variable.id != m_id) m_others.push_back(variable.id);
  }
  std::sort(m_others.begin(), m_others.end());
  m_others.erase(std::unique(m_others.begin(), m_others.end()), m_others.end());

  if (!named) {
    // The other 1-bit signals, each once, to name them and to watch them.
    m_other_variables.assign(m_others.size(), kNoVariable);
    std::vector<std::string> paths;
    std::size_t count = 0;
    const Variable* example = nullptr;
    for (const Variable& variable : m_variables) {
      if (!variable.one_bit || variable.id == m_id) continue;
      const auto at = std::lower_bound(m_others.begin(), m_others.end(), variable.id);
      std::uint32_t& index = m_other_variables[static_cast<std::size_t>(at - m_others.begin())];
      if (index != kNoVariable) continue;
      index = static_cast<std::uint32_t>(&variable - m_variables.data());
      if (example == nullptr) example = &variable;
      if (++count <= kListed) paths.push_back(path_of(variable));
    }
    if (count > 0) {
      m_watch_others = true;
      m_other_levels.assign(m_others.size(), 0);
      m_notices.push_back(m_name + ": the line is " + shown_path(path_of(*chosen)) +
                          ", the first of its 1-bit signals; the others: " + listed(paths, count) +
                          " (name one after '#', as " + m_name + "#" + shown_path(example->name) +
                          ")");
    }
  }
  // The latest time stamp the PC can reach.
  const unsigned __int128 latest =
      static_cast<unsigned __int128>(kLatestRecordedSecond) * m_base.denominator / m_base.numerator;
  m_latest_time = latest > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(latest);
  if (!m_watch_others) {
    m_variables.clear();
    m_variables.shrink_to_fit();
    m_scopes.clear();
    m_scopes.shrink_to_fit();
  }
  m_open_scopes.clear();
  m_open_scopes.shrink_to_fit();
  return true;
}

LineStatus VcdSource::body_fail(std::uint64_t line, const std::string& reason) {
  fail(line, reason);
  return LineStatus::error;
}

void VcdSource::note_never_changing() {
  constexpr std::uint8_t kBoth = 3;
  if (!m_watch_others || m_line_levels == kBoth) return;
  std::vector<std::string> paths;
  std::size_t count = 0;
  const Variable* example = nullptr;
  for (std::size_t i = 0; i < m_others.size(); ++i) {
    if (m_other_levels[i] != kBoth || m_other_variables[i] == kNoVariable) continue;
    const Variable& variable = m_variables[m_other_variables[i]];
    if (example == nullptr) example = &variable;
    if (++count <= kListed) paths.push_back(path_of(variable));
  }
  if (count == 0) return;
  m_notices.push_back(m_name + ": the line, " + m_signal + ", never changed, but " +
                      listed(paths, count) + (count == 1 ? " did" : " did (") +
                      (count == 1 ? ": replay it as " : "replay one as ") + m_name + "#" +
                      shown_path(example->name) + (count == 1 ? "" : ")"));
}

LineStatus VcdSource::finish(LineEvent& event) {
  if (m_block == Block::dumpvars || m_block == Block::dumpall) {
    return body_fail(m_block_line, "missing $end of the dump block");
  }
  m_ended = true;
  note_never_changing();
  event.time = m_time;
  event.level = m_level;
  return LineStatus::end;
}

bool VcdSource::set_time(const Token& token) {
  const std::string_view text = token.text;
  if (text.size() < 2) return fail(token.line, "bad time stamp '" + shown(text) + "'");
  std::uint64_t time = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
    if (digit > 9) return fail(token.line, "bad time stamp '" + shown(text) + "'");
    if (time > (UINT64_MAX - digit) / 10) {
      return fail(token.line, "time stamp " + shown(text) + " does not fit in 64 bits");
    }
    time = time * 10 + digit;
  }
  if (time < m_time) {
    return fail(token.line,
                "time goes backwards (" + shown(text) + " after #" + std::to_string(m_time) + ")");
  }
  if (time > m_latest_time) {
    return fail(token.line, "time stamp " + shown(text) + " is past " +
                                std::to_string(kLatestRecordedSecond) +
                                " s, the latest time the emulated PC can reach");
  }
  m_time = time;
  return true;
}

bool VcdSource::other(std::string_view id, Value value, const Token& token) {
  if (id.empty()) return fail(token.line, "value without identifier '" + shown(token.text) + "'");
  const auto at = std::lower_bound(m_others.begin(), m_others.end(), id, std::less<>());
  if (at == m_others.end() || *at != id) {
    return fail(token.line, "unknown identifier '" + shown(id) + "'");
  }
  if (m_watch_others && (value == Value::zero || value == Value::one)) {
    m_other_levels[static_cast<std::size_t>(at - m_others.begin())] |=
        static_cast<std::uint8_t>(value == Value::one ? 2 : 1);
  }
  return true;
}

bool VcdSource::keyword(const Token& token) {
  const std::string_view word = token.text;
  if (word == "$end") {
    if (m_block == Block::none) return fail(token.line, "unexpected $end");
    m_block = Block::none;
    return true;
  }
  if (word == "$comment") {
    const std::uint64_t line = token.line;
    Token inner;
    while (read(inner)) {
      if (inner.text == "$end") return true;
    }
    if (m_failed) return false;
    return fail(line, "missing $end of $comment");
  }
  Block block = Block::none;
  if (word == "$dumpvars") block = Block::dumpvars;
  if (word == "$dumpall") block = Block::dumpall;
  if (word == "$dumpon") block = Block::dumpon;
  if (word == "$dumpoff") block = Block::dumpoff;
  // A $dumpoff or $dumpon still open is one written without its $end.
  if (block == Block::none || m_block == Block::dumpvars || m_block == Block::dumpall) {
    return fail(token.line, "unexpected '" + shown(word) + "'");
  }
  if (block == Block::dumpoff) m_dumping = false;
  if (block == Block::dumpon) m_dumping = true;
  m_block = block;
  m_block_line = token.line;
  return true;
}

bool VcdSource::unknown_on_line(char c, std::uint64_t line) {
  // Before its first level the line is idle; while dumping is off it keeps its level.
  if (!m_had_level || !m_dumping) return true;
  return fail(line, unknown_name(c) + " on signal " + m_signal);
}

bool VcdSource::string_change(const Token& token) {
  const std::uint64_t line = token.line;
  Token id_token;
  if (!read(id_token)) {
    if (m_failed) return false;
    return fail(line, "value without identifier");
  }
  if (id_token.text != m_id) return other(id_token.text, Value::none, id_token);
  return fail(line, "string value on signal " + m_signal);
}

void VcdSource::released(std::uint64_t line) {
  if (m_said_released) return;
  m_said_released = true;
  m_notices.push_back(m_name + ":" + std::to_string(line) + ": z on signal " + m_signal +
                      ", read as 1: the parallel port's input has a pull-up, so a released "
                      "line reads high (this and every later z)");
}

bool VcdSource::vector_change(const Token& token, std::uint8_t& level, bool& changed) {
  changed = false;
  const std::string_view text = token.text;
  const bool real = text[0] == 'r' || text[0] == 'R';
  // What a binary value means for a 1-bit line: a level, wider, or no level (its first
  // such character).
  char unknown = 0;
  bool wide = false;
  bool seen_one = false;
  bool all_z = true;  // every character z (a released line: "bz")
  if (!real) {
    if (text.size() < 2) return fail(token.line, "bad value '" + shown(text) + "'");
    for (std::size_t i = 1; i < text.size(); ++i) {
      const Value value = value_of(text[i]);
      if (value == Value::none) return fail(token.line, "bad value '" + shown(text) + "'");
      if (unknown == 0 && value != Value::zero && value != Value::one) unknown = text[i];
      if (value != Value::high_impedance) all_z = false;
      if (seen_one) wide = true;
      if (value != Value::zero) seen_one = true;
    }
  }
  const Value as_level = real || unknown != 0 || wide ? Value::none
                         : seen_one                   ? Value::one
                                                      : Value::zero;
  // The value's text goes when the identifier is read; keep what a message needs.
  char value[40] = {};
  std::memcpy(value, text.data(), std::min<std::size_t>(text.size(), 33));
  const std::uint64_t line = token.line;
  Token id_token;
  if (!read(id_token)) {
    if (m_failed) return false;
    return fail(line, "value without identifier");
  }
  if (id_token.text != m_id) return other(id_token.text, as_level, id_token);
  if (real) return fail(line, "real value on signal " + m_signal);
  if (all_z && m_had_level && m_dumping) {
    released(line);
    level = 1;
    changed = true;
    return true;
  }
  if (unknown != 0) return unknown_on_line(unknown, line);
  if (wide) return fail(line, "value " + shown(value) + " too wide for signal " + m_signal);
  level = seen_one ? 1 : 0;
  changed = true;
  return true;
}

bool VcdSource::cut_short(std::string_view text) const {
  if (text[0] == '#') {
    std::uint64_t time = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
      if (digit > 9 || time > (UINT64_MAX - digit) / 10) return true;
      time = time * 10 + digit;
    }
    return text.size() < 2 || time < m_time;
  }
  if (value_of(text[0]) == Value::none || text[0] == 'b' || text[0] == 'B' || text[0] == 'r' ||
      text[0] == 'R') {
    return false;
  }
  const std::string_view id = text.substr(1);
  return id != m_id && !std::binary_search(m_others.begin(), m_others.end(), id, std::less<>());
}

LineStatus VcdSource::read_change(LineEvent& event) {
  Token token;
  for (;;) {
    if (!read(token)) return m_failed ? LineStatus::error : finish(event);
    const std::string_view text = token.text;
    if (token.last && cut_short(text)) return finish(event);
    std::uint8_t level = 0;
    switch (text[0]) {
      case '#':
        if (!set_time(token)) return LineStatus::error;
        continue;
      case '$':
        if (!keyword(token)) return LineStatus::error;
        continue;
      case 's':
      case 'S':
        // GTKWave's string value (an enumeration's name, from FST): skipped on other signals.
        if (!string_change(token)) return LineStatus::error;
        continue;
      case 'b':
      case 'B':
      case 'r':
      case 'R': {
        bool changed = false;
        if (!vector_change(token, level, changed)) return LineStatus::error;
        if (!changed) continue;
        break;
      }
      default: {
        const Value value = value_of(text[0]);
        if (value == Value::none) return body_fail(token.line, "unexpected '" + shown(text) + "'");
        if (text.substr(1) != m_id) {
          if (!other(text.substr(1), value, token)) return LineStatus::error;
          continue;
        }
        if (value == Value::high_impedance && m_had_level && m_dumping) {
          released(token.line);
          level = 1;
          break;
        }
        if (value != Value::zero && value != Value::one) {
          if (!unknown_on_line(text[0], token.line)) return LineStatus::error;
          continue;
        }
        level = value == Value::one ? 1 : 0;
        break;
      }
    }
    m_had_level = true;
    m_line_levels |= static_cast<std::uint8_t>(level != 0 ? 2 : 1);
    if (level == m_level) continue;
    m_level = level;
    event.time = m_time;
    event.level = level;
    return LineStatus::change;
  }
}

LineStatus VcdSource::next(LineEvent& event) {
  if (m_failed) return LineStatus::error;
  if (m_ended) {
    event.time = m_time;
    event.level = m_level;
    return LineStatus::end;
  }
  try {
    return read_change(event);
  } catch (const std::exception& exception) {
    fail_on_exception(&exception);
  } catch (...) {
    fail_on_exception(nullptr);
  }
  return LineStatus::error;
}

}  // namespace

bool gzip_available() {
#ifdef QX_HAVE_ZLIB
  return true;
#else
  return false;
#endif
}

std::unique_ptr<LineSource> open_vcd(const std::string& path_and_signal, std::string& error,
                                     std::size_t buffer_bytes) {
  std::string path = path_and_signal;
  try {
    std::string signal;
    bool named = false;
    if (!split_named_path(path_and_signal, path, signal, named, "signal", error)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = printable_name(path) + ": cannot open: " + std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<VcdSource> source;
    try {
      source = std::make_unique<VcdSource>(printable_name(path),
                                           std::max(buffer_bytes, kMinBufferBytes));
    } catch (...) {
      ::close(fd);
      throw;
    }
    source->adopt(fd);
    if (!source->read_header(signal, named)) {
      error = source->error();
      return nullptr;
    }
    return source;
  } catch (const std::exception& exception) {
    const bool memory = dynamic_cast<const std::bad_alloc*>(&exception) != nullptr;
    try {
      error = printable_name(path) + ": " + (memory ? kOutOfMemory : exception.what());
    } catch (...) {
      error = kOutOfMemory;
    }
  } catch (...) {
    error = kOutOfMemory;
  }
  return nullptr;
}

}  // namespace lines
