#include "app/event_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "app/block_clock.h"
#include "app/event_json.h"
#include "app/fifo_reader.h"

namespace app {
namespace {

// The descriptor a name such as /dev/fd/3, /proc/self/fd/3 or /dev/stdout stands for; -1
// when it names none.
int named_descriptor(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    // At most six digits are accepted, so fd stays within 999999 and cannot overflow. "/dev/fd/12"
    // has a prefix of 8 and a size of 10, and its digits give 1, then 12.
    if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 6) {
      continue;
    }
    int fd = 0;
    for (std::size_t i = length; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

}  // namespace

// Both stop() and finish() set m_fd to -1, so this closes only an opened descriptor that neither
// has dealt with.
EventStream::~EventStream() {
  if (m_owned && m_fd >= 0) ::close(m_fd);
}

bool EventStream::open(const std::string& path, std::string& error, const Waiting& waiting) {
  m_name = "QX_EVENTS=" + quoted_value(path, 127);
  int fd = -1;
  const int named = named_descriptor(path);
  struct stat status {};
  if (named >= 0 && ::fstat(named, &status) == 0 && S_ISREG(status.st_mode)) {
    // A file the shell opened: written where the shell's redirection says (appended to after
    // >>), never truncated.
    fd = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
  } else {
    // A FIFO waits here for its reader (app/fifo_reader.h). A pipe or terminal behind
    // /dev/fd/N is opened anew, so that what follows changes nothing for the other programs
    // that write to it.
    if (names_fifo(path)) {
      fd = open_fifo_for_writing(path, m_name, waiting);
    } else {
      const int flags =
          named >= 0 ? O_WRONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
      do {
        fd = ::open(path.c_str(), flags, 0666);
      } while (fd < 0 && errno == EINTR);
    }
  }
  if (fd < 0) {
    error = m_name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // The program is never kept waiting for a reader: what it does not take yet is kept here.
  m_file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (!m_file) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  m_fd = fd;
  m_owned = true;
  return true;
}

void EventStream::attach(int fd) {
  m_fd = fd;
  m_owned = false;
  struct stat status {};
  m_file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (m_name.empty()) m_name = "QX_EVENTS";
}

void EventStream::run_started(const RunStart& start) {
  m_live = start.live;
  try {
    emit(start_json(start));
  } catch (const std::bad_alloc&) {
    out_of_memory("an event");
  }
  m_started = true;
}

void EventStream::frame(const FrameRecord& frame) {
  try {
    if (!m_frames) m_frames = std::make_unique<FrameJson>();
    m_object.clear();
    m_frames->append(m_object, frame, m_live);
    emit(m_object);
  } catch (const std::bad_alloc&) {
    out_of_memory("an event");
  }
}

void EventStream::run_ended(const RunEnd& end) {
  m_ending = true;
  try {
    emit(end_json(end));
  } catch (const std::bad_alloc&) {
    out_of_memory("an event");
  }
  // What the reader has not taken yet, as long as it goes on taking it.
  while (m_fd >= 0 && m_sent < m_pending.size()) {
    pollfd ready{m_fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, m_end_patience_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      stop("its reader took nothing for " + std::to_string(m_end_patience_ms / 1000) +
           " s at the end of reception; the last " + std::to_string(m_pending.size() - m_sent) +
           " bytes are not written");
      break;
    }
    if (!write_pending()) break;
  }
  if (m_owned && m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_ended = true;
}

std::vector<std::string> EventStream::take_notices() {
  // Said when reception has ended, whenever the stream stopped.
  if (m_error.empty() || m_error_said || !m_ended) return {};
  m_error_said = true;
  return {m_error};
}

void EventStream::emit(const std::string& line) {
  if (m_fd < 0) return;
  if (m_sent > 0 && m_sent == m_pending.size()) {
    m_pending.clear();
    m_sent = 0;
  }
  try {
    m_pending += line;
    m_pending += '\n';
  } catch (const std::bad_alloc&) {
    out_of_memory("what its reader has not taken yet");
    return;
  }
  if (m_pending.size() - m_sent > kMaxBacklog) {
    stop("its reader fell " + std::to_string(kMaxBacklog >> 20) +
         " MiB behind; no more events are written");
    return;
  }
  // A replay's objects in blocks (the start and the end at once).
  if (!m_live && m_started && !m_ending) {
    const std::size_t held = m_pending.size() - m_sent;
    if (held == line.size() + 1) m_held_since_ns = block_clock_ns();
    if (held < kBlockBytes && !block_waited(m_held_since_ns, kBlockWaitNs)) return;
  }
  write_pending();
}

void EventStream::tick(pc::Units) {
  if (m_fd >= 0 && m_sent < m_pending.size() && block_waited(m_held_since_ns, kBlockWaitNs)) {
    write_pending();
  }
}

void EventStream::write_held() {
  if (m_fd >= 0 && m_sent < m_pending.size()) write_pending();
}

ssize_t EventStream::write_some() {
  const char* data = m_pending.data() + m_sent;
  std::size_t count = m_pending.size() - m_sent;
  if (!m_file && count > PIPE_BUF) {
    // Whole lines, as many as one write takes whole: a pipe takes up to PIPE_BUF bytes at
    // once or not at all. (A line longer than that, a path of thousands of bytes in the start
    // object, goes as it may.)
    std::size_t whole = 0;
    for (std::size_t i = 0; i < PIPE_BUF; ++i) {
      if (data[i] == '\n') whole = i + 1;
    }
    if (whole > 0) count = whole;
  }
  ssize_t written = ::write(m_fd, data, count);
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !m_file) {
    // No room for those lines: perhaps for the first of them.
    const void* end = std::memchr(data, '\n', count);
    const std::size_t first = end ? static_cast<const char*>(end) - data + 1 : count;
    if (first < count) written = ::write(m_fd, data, first);
  }
  if (written > 0) {
    const std::size_t done = static_cast<std::size_t>(written);
    std::size_t torn = m_torn + done;
    for (std::size_t i = done; i > 0; --i) {
      if (data[i - 1] == '\n') {
        torn = done - i;
        break;
      }
    }
    m_torn = torn;
  }
  return written;
}

bool EventStream::write_pending() {
  while (m_sent < m_pending.size()) {
    const ssize_t written = write_some();
    if (written >= 0) {
      m_sent += static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    stop(errno == EPIPE ? std::string("its reader went away; no more events are written")
                        : std::string("cannot write: ") + std::strerror(errno) +
                              "; no more events are written");
    return false;
  }
  // Keep the backlog from growing by what was written long ago.
  if (m_sent > (1u << 20) && m_sent * 2 > m_pending.size()) {
    m_pending.erase(0, m_sent);
    m_sent = 0;
  }
  return true;
}

void EventStream::untear() {
  if (!m_file || m_torn == 0) return;
  // The file ends where the last whole line ended (a file size limit or a full disk cut the
  // line that follows it).
  const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
  if (end >= static_cast<off_t>(m_torn) &&
      ::ftruncate(m_fd, end - static_cast<off_t>(m_torn)) == 0) {
    m_torn = 0;
  }
}

void EventStream::stop(const std::string& why) {
  if (m_error.empty()) m_error = m_name + ": " + why;
  untear();
  if (m_owned && m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  std::string().swap(m_pending);
  m_sent = 0;
}

void EventStream::out_of_memory(const char* what) {
  std::string().swap(m_pending);
  m_sent = 0;
  try {
    stop(std::string("not enough memory for ") + what + "; no more events are written");
  } catch (const std::bad_alloc&) {
    if (m_owned && m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
}

}  // namespace app
