// The bytes of a VCD recording's file, plain or gzip-compressed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#ifdef QX_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "lines/vcd/vcd_foreign.h"

namespace lines::vcd {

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
    if (m_compressed) {
      if (m_head_at < m_head_len) {
        const std::size_t count = std::min(size, m_head_len - m_head_at);
        std::memcpy(out, m_head + m_head_at, count);
        m_head_at += count;
        return count;
      }
      return inflate_into(out, size);
    }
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
  // A compressed file's first inflated bytes, looked at before its tokens.
  char m_head[kPeekBytes] = {};
  std::size_t m_head_len = 0;
  std::size_t m_head_at = 0;
#ifdef QX_HAVE_ZLIB
  bool m_member_open = false;
  z_stream m_stream{};
  std::unique_ptr<unsigned char[]> m_packed;
#endif
};

}  // namespace lines::vcd
