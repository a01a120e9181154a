#include "lines/vcd/vcd_input.h"

#include <poll.h>

#include <cerrno>

#include "lines/stop_request.h"
#include "lines/vcd/vcd_messages.h"
#include "lines/waiting.h"

namespace lines::vcd {

std::size_t Input::read_file(char* out, std::size_t size) {
  while (!m_file_ended) {
    // Once the run is asked to stop, a read that would wait (a FIFO that stalls) is not made.
    pollfd ready{m_fd, POLLIN, 0};
    if (stop_requested() && ::poll(&ready, 1, 0) == 0) {
      m_stopped = true;
      m_file_ended = true;
      break;
    }
    // A read that would wait: what the run holds to show goes out first.
    if (g_before_waiting != nullptr && ::poll(&ready, 1, 0) == 0) before_waiting();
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
  if (may_be_foreign(std::string_view(m_peek, 2))) {
    peek(kPeekBytes);
    if (!m_fault.empty()) return false;
    m_fault = foreign_format(std::string_view(m_peek, m_peeked), name);
    if (!m_fault.empty()) return false;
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
  // What it holds may be another format's too (a compressed FST, say): its first inflated
  // bytes tell as a plain file's would, and are handed out first.
  const auto inflate_head = [&](std::size_t count) {
    while (m_head_len < count) {
      const std::size_t got = inflate_into(m_head + m_head_len, count - m_head_len);
      if (got == 0) return;
      m_head_len += got;
    }
  };
  inflate_head(2);
  if (m_head_len == 2 && may_be_foreign(std::string_view(m_head, 2))) {
    inflate_head(kPeekBytes);
    const std::string foreign = packed_foreign_format(std::string_view(m_head, m_head_len), name);
    if (!foreign.empty()) {
      m_fault = foreign;
      return false;
    }
  }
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

}  // namespace lines::vcd
