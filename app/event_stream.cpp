#include "app/event_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <nlohmann/json.hpp>

#include "app/program_table.h"
#include "app/screen.h"
#include "app/signals.h"
#include "hw/dos.h"
#include "hw/timer.h"
#include "lines/live/parport_source.h"

namespace app {
namespace {

// (Each object is made an object first: one that a null value becomes as it is filled is left
// broken when memory runs out meanwhile.)
using Json = nlohmann::ordered_json;

// Seconds of line time, to the microsecond.
double seconds_of(pc::Units at) {
  const pc::Units us = (at + pc::kUnitsPerMicrosecond / 2) / pc::kUnitsPerMicrosecond;
  return static_cast<double>(us) / 1e6;
}

// A run's length in milliseconds as the screen shows it for a frame that matches no key:
// the program's own single-precision product, printed with two decimals.
double run_ms(std::uint16_t ticks) {
  const double ms_per_tick = static_cast<double>(1000.0f) * static_cast<double>(deltaT);
  const float ms = static_cast<float>(ticks * ms_per_tick);
  char text[32];
  std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(ms));
  return std::strtod(text, nullptr);
}

const char* reception_reason(std::uint8_t ending) {
  switch (ending) {
    case kReceptionEsc:
      return "esc";
    case kReceptionBufferFull:
      return "buffer full";
    case kReceptionStuckLow:
      return "line stuck low";
    default:
      return "signal";
  }
}

// The descriptor a name such as /dev/fd/3, /proc/self/fd/3 or /dev/stdout stands for; -1
// when it names none.
int named_descriptor(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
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

std::int64_t system_wall_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

EventStream::EventStream() : m_wall_clock(system_wall_clock) {
  BuildTable(m_table);
}

EventStream::~EventStream() {
  if (m_owned && m_fd >= 0) ::close(m_fd);
}

bool EventStream::open(const std::string& path, std::string& error,
                       void (*waiting)(const std::string& notice)) {
  m_name = "QX_EVENTS=" + quoted_value(path, 127);
  int fd = -1;
  const int named = named_descriptor(path);
  struct stat status {};
  if (named >= 0 && ::fstat(named, &status) == 0 && S_ISREG(status.st_mode)) {
    // A file the shell opened: written where the shell's redirection says (appended to after
    // >>), never truncated.
    fd = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
  } else {
    // A FIFO waits here for its reader. A pipe or terminal behind /dev/fd/N is opened anew,
    // so that what follows changes nothing for the other programs that write to it.
    const int flags = named >= 0 ? O_WRONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // A FIFO with a reader opens at once; without one, the wait is said before it begins.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISFIFO(target.st_mode)) {
      fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENXIO && waiting != nullptr) {
        waiting(m_name + ": waiting for the FIFO's reader (reception starts once one opens it)");
      }
    }
    while (fd < 0) {
      fd = ::open(path.c_str(), flags, 0666);
      if (fd < 0 && errno != EINTR) break;
    }
  }
  if (fd < 0) {
    error = m_name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // The program is never kept waiting for a reader: what it does not take yet is kept here.
  if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  m_fd = fd;
  m_owned = true;
  return true;
}

void EventStream::attach(int fd) {
  m_fd = fd;
  m_owned = false;
  if (m_name.empty()) m_name = "QX_EVENTS";
}

std::string EventStream::host_time() const {
  const std::int64_t ns = m_wall_clock();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%06dZ",
                static_cast<int>(ns % 1'000'000'000 / 1000));
  return text;
}

void EventStream::write_start(const EventStart& start) {
  m_live = start.live;
  build_program_table(start.key_table, m_table);
  Json object = Json::object();
  object["kind"] = "start";
  object["format"] = kEventsFormat;
  object["time"] = 0.0;
  if (m_live) object["host_time"] = host_time();
  object["program"] = "qx_read";
  object["version"] = start.version;
  Json line = Json::object();
  line["form"] = start.form;
  line["source"] = start.source;
  line["live"] = start.live;
  object["line"] = std::move(line);
  object["port"] = start.port;
  object["printer_ports"] = start.printer_ports;
  emit(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void EventStream::write_frame(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                              std::uint8_t count) {
  m_last_time = at;
  Json object = Json::object();
  std::uint16_t frame[kRunSlots] = {};
  const int stored = count < kRunSlots ? count : kRunSlots - 1;
  for (int n = 0; n < stored; ++n) frame[n] = runs[n];
  const std::uint8_t view = ending == kFrameComplete ? MatchFrame(m_table, frame) : 0;
  if (ending != kFrameComplete) {
    object["kind"] = "malformed";
    ++m_malformed;
  } else if (view != 0) {
    object["kind"] = "key";
    ++m_keys;
  } else {
    object["kind"] = "unknown";
    ++m_unknown;
  }
  object["frame"] = frames();
  object["time"] = seconds_of(at);
  if (m_live) object["host_time"] = host_time();
  if (view != 0) {
    object["key"] = cp866_to_utf8(&view, 1);
    object["code"] = view;
  }
  if (ending == kFrameLineFault) object["reason"] = "line fault";
  if (ending == kFrameTooManyRuns) object["reason"] = "too many runs";
  Json ticks = Json::array();
  Json ms = Json::array();
  for (int n = 0; n < stored; ++n) {
    ticks.push_back(frame[n]);
    ms.push_back(run_ms(frame[n]));
  }
  object["runs"] = std::move(ticks);
  object["runs_ms"] = std::move(ms);
  emit(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void EventStream::reception_ended(pc::Units at, std::uint8_t ending) {
  m_ended = true;
  m_end_time = at;
  // (A replay's break that was ESC typed on the terminal is the ESC it was.)
  m_end_reason = ending == kReceptionBreak && stopped_by_escape()
                     ? static_cast<std::uint8_t>(kReceptionEsc)
                     : ending;
}

void EventStream::write_end(EndCause cause, int status) {
  Json object = Json::object();
  object["kind"] = "end";
  object["time"] = seconds_of(m_ended ? m_end_time : m_last_time);
  if (m_live) object["host_time"] = host_time();
  if (cause == EndCause::line_failed) {
    object["reason"] = "line failed";
  } else if (!m_ended) {
    // The program ended at start-up (the usage screen, no port, no file, no memory).
    object["reason"] = "not started";
  } else {
    object["reason"] = reception_reason(m_end_reason);
  }
  object["frames"] = frames();
  object["keys"] = m_keys;
  object["unknown"] = m_unknown;
  object["malformed"] = m_malformed;
  object["status"] = status;
  emit(object.dump(-1, ' ', false, Json::error_handler_t::replace));
  // What the reader has not taken yet, as long as it goes on taking it.
  while (m_fd >= 0 && m_sent < m_pending.size()) {
    pollfd ready{m_fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, kEndPatienceMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      stop("its reader took nothing for " + std::to_string(kEndPatienceMs / 1000) +
           " s at the end of reception; the last " + std::to_string(m_pending.size() - m_sent) +
           " bytes are not written");
      break;
    }
    if (!write_pending()) break;
  }
  if (m_owned && m_fd >= 0) ::close(m_fd);
  m_fd = -1;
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
  write_pending();
}

bool EventStream::write_pending() {
  while (m_sent < m_pending.size()) {
    const ssize_t written = ::write(m_fd, m_pending.data() + m_sent, m_pending.size() - m_sent);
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

void EventStream::stop(const std::string& why) {
  if (m_error.empty()) m_error = m_name + ": " + why;
  if (m_owned && m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  std::string().swap(m_pending);
  m_sent = 0;
}

void EventStream::start(const EventStart& start) {
  try {
    write_start(start);
  } catch (const std::bad_alloc&) {
    out_of_memory("an event");
  }
}

void EventStream::frame_ended(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                              std::uint8_t count) {
  try {
    write_frame(at, ending, runs, count);
  } catch (const std::bad_alloc&) {
    out_of_memory("an event");
  }
}

void EventStream::finish(EndCause cause, int status) {
  try {
    write_end(cause, status);
  } catch (const std::bad_alloc&) {
    out_of_memory("an event");
  }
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

void describe_line(const LineSetting& line, EventStart& start) {
  start.source = line.argument;
  switch (line.kind) {
    case LineKind::host_parport:
      start.form = "parport";
      start.source = lines::kDefaultParport;
      return;
    case LineKind::parport:
      start.form = "parport";
      return;
    case LineKind::gpio:
      start.form = "gpio";
      start.source += ":" + std::to_string(line.gpio_line);
      return;
    case LineKind::vcd:
      start.form = "vcd";
      return;
    case LineKind::sigrok_session:
      start.form = "sr";
      return;
    case LineKind::sigrok_capture:
      start.form = "sigrok";
      return;
    case LineKind::handset:
      start.form = "handset";
      return;
    case LineKind::shared:
      start.form = "shm";
      return;
  }
}

}  // namespace app
