#include "lines/live/gpio_source.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lines {
namespace {

constexpr char kConsumer[] = "qx_read";
constexpr unsigned kBatch = 64;  // events read at a time
// An event stamped this far past the monotonic clock comes from another clock.
constexpr std::uint64_t kClockSlackNs = 1'000'000'000;
// The kernel stamps an edge in its interrupt and queues it from the interrupt's thread a
// little later: the line is taken as known up to this much before the queue was found empty.
constexpr std::uint64_t kQueueLatencyNs = 2'000'000;

class LinuxGpioKernel final : public GpioKernel {
 public:
  std::vector<std::string> chip_devices() override {
    std::vector<std::string> paths;
    glob_t found{};
    if (::glob("/dev/gpiochip*", 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
    return paths;
  }
  int open_chip(const std::string& path) override {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    int result = 0;
    do {
      result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
  }
  int wait_readable(int fd, const timespec& timeout) override {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::ppoll(&ready, 1, &timeout, nullptr);
    if (polled <= 0) return polled < 0 && errno == EINTR ? 0 : polled;
    return (ready.revents & (POLLERR | POLLNVAL)) != 0 && (ready.revents & POLLIN) == 0 ? -1 : 1;
  }
  ssize_t read(int fd, void* buffer, std::size_t bytes) override {
    return ::read(fd, buffer, bytes);
  }
  void close(int fd) override { ::close(fd); }
};

bool denied(int error_number) {
  return error_number == EACCES || error_number == EPERM;
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The chip's descriptor, its device opened: by path, number, device name or label. -1 with
// errno set when there is none.
int open_chip(const std::string& chip, GpioKernel& kernel, gpiochip_info& info) {
  std::vector<std::string> paths;
  if (chip.find('/') != std::string::npos) {
    paths.push_back(chip);
  } else if (all_digits(chip)) {
    paths.push_back("/dev/gpiochip" + chip);
  } else {
    // A device's name (gpiochip0) first, then the chips' labels.
    const std::vector<std::string> devices = kernel.chip_devices();
    const std::string device = "/dev/" + chip;
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) {
      paths.push_back(device);
    } else {
      for (const std::string& path : devices) {
        const int fd = kernel.open_chip(path);
        if (fd < 0) continue;
        gpiochip_info found{};
        if (kernel.ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &found) == 0 &&
            std::strncmp(found.label, chip.c_str(), sizeof found.label) == 0) {
          info = found;
          return fd;
        }
        kernel.close(fd);
      }
      errno = ENOENT;
      return -1;
    }
  }
  const int fd = kernel.open_chip(paths.front());
  if (fd < 0) return -1;
  if (kernel.ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
    const int failed = errno;
    kernel.close(fd);
    errno = failed == ENOTTY || failed == EINVAL ? ENODEV : failed;
    return -1;
  }
  return fd;
}

class GpioSource final : public LineSource {
 public:
  GpioSource(GpioKernel& kernel, HostClock& clock, std::string name, int fd, std::uint8_t level)
      : m_kernel(kernel), m_clock(clock), m_name(std::move(name)), m_fd(fd), m_initial(level) {}
  ~GpioSource() override { close(); }
  GpioSource(const GpioSource&) = delete;
  GpioSource& operator=(const GpioSource&) = delete;

  TimeBase time_base() const override { return TimeBase{1, 1'000'000'000}; }
  std::uint8_t initial_level() const override { return m_initial; }
  LineTiming timing() const override { return LineTiming::timestamped; }
  std::uint64_t begin() override {
    const std::uint64_t now = m_clock.monotonic_ns();
    m_horizon = now > kQueueLatencyNs ? now - kQueueLatencyNs : 0;
    return now;
  }
  std::uint64_t horizon() const override { return m_horizon; }
  void wait(std::uint64_t timeout_ns) override {
    if (m_fd < 0) return;
    const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000),
                           static_cast<long>(timeout_ns % 1'000'000'000)};
    m_kernel.wait_readable(m_fd, timeout);  // an event, the time out, or a signal
  }
  std::string name() const override { return m_name; }
  const std::string& error() const override { return m_error; }

  LineStatus next(LineEvent& event) override {
    if (m_fd < 0) return LineStatus::error;
    if (m_next == m_count) {
      // (The edges before a gap are handed out first.)
      if (m_lost != 0) return edges_lost();
      const LineStatus read = read_events();
      if (read != LineStatus::change) return read;
    }
    const gpio_v2_line_event& edge = m_edges[m_next++];
    // The kernel stamps in order; never hand out a step back.
    m_last = std::max<std::uint64_t>(m_last, edge.timestamp_ns);
    event = LineEvent{
        m_last, edge.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? std::uint8_t{1} : std::uint8_t{0}};
    return LineStatus::change;
  }

 private:
  // The next events from the kernel, as far as their sequence goes on unbroken: `change`
  // when there are some, else `pending` or `error`.
  LineStatus read_events() {
    // Every edge before now that the kernel has stamped is in its queue: when the queue is
    // found empty, the line is known up to now.
    const std::uint64_t looked = m_clock.monotonic_ns();
    const int waiting = m_kernel.wait_readable(m_fd, timespec{0, 0});
    if (waiting == 0) {
      if (looked > kQueueLatencyNs) m_horizon = std::max(m_horizon, looked - kQueueLatencyNs);
      return LineStatus::pending;
    }
    const ssize_t got = waiting < 0 ? -1 : m_kernel.read(m_fd, m_edges, sizeof m_edges);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return LineStatus::pending;
    if (got < 0) return fail(std::string("cannot read events: ") + std::strerror(errno));
    if (got == 0) return LineStatus::pending;
    if (static_cast<std::size_t>(got) % sizeof(gpio_v2_line_event) != 0) {
      return fail("cannot read events: the kernel gave a part of one");
    }
    m_next = 0;
    m_count = static_cast<unsigned>(static_cast<std::size_t>(got) / sizeof(gpio_v2_line_event));
    // The line's own sequence numbers, from 1: a number skipped is an edge the kernel dropped.
    for (unsigned i = 0; i < m_count; ++i) {
      if (m_edges[i].line_seqno != m_expected) {
        m_lost = m_edges[i].line_seqno - m_expected;
        m_count = i;
        break;
      }
      ++m_expected;
    }
    if (m_count == 0) return edges_lost();
    if (m_edges[m_count - 1].timestamp_ns > m_clock.monotonic_ns() + kClockSlackNs) {
      return fail("the events are not stamped with CLOCK_MONOTONIC");
    }
    return LineStatus::change;
  }
  LineStatus edges_lost() {
    return fail(std::to_string(m_lost) + (m_lost == 1 ? " edge was" : " edges were") +
                " lost: the kernel keeps " + std::to_string(kGpioEventBuffer) +
                " until they are read, and the program fell further behind");
  }
  LineStatus fail(const std::string& why) {
    m_error = m_name + ": " + why;
    close();
    return LineStatus::error;
  }
  void close() {
    if (m_fd < 0) return;
    m_kernel.close(m_fd);
    m_fd = -1;
  }

  GpioKernel& m_kernel;
  HostClock& m_clock;
  std::string m_name;
  int m_fd;  // the line request's
  std::uint8_t m_initial;
  gpio_v2_line_event m_edges[kBatch] = {};
  unsigned m_next = 0;
  unsigned m_count = 0;
  std::uint32_t m_expected = 1;  // the next event's number in the line's sequence
  std::uint32_t m_lost = 0;      // edges the kernel dropped after the events read
  std::uint64_t m_last = 0;
  std::uint64_t m_horizon = 0;
  std::string m_error;
};

}  // namespace

GpioKernel& linux_gpio_kernel() {
  static LinuxGpioKernel kernel;
  return kernel;
}

std::unique_ptr<LineSource> open_gpio(const std::string& chip, unsigned line, GpioKernel& kernel,
                                      HostClock& clock, std::string& error) {
  const std::string name = chip + " line " + std::to_string(line);
  gpiochip_info info{};
  const int chip_fd = open_chip(chip, kernel, info);
  if (chip_fd < 0) {
    const int failed = errno;
    if (denied(failed)) {
      error = chip +
              ": permission denied: get access to its /dev/gpiochip device (often: sudo "
              "usermod -aG gpio $USER, then log in again)";
    } else if (failed == ENOENT || failed == ENODEV || failed == ENXIO) {
      error = chip + ": no such GPIO chip";
    } else {
      error = chip + ": cannot open: " + std::strerror(failed);
    }
    return nullptr;
  }
  if (line >= info.lines) {
    kernel.close(chip_fd);
    error = chip + ": no line " + std::to_string(line);
    return nullptr;
  }
  gpio_v2_line_request request{};
  request.offsets[0] = line;
  request.num_lines = 1;
  std::memcpy(request.consumer, kConsumer, sizeof kConsumer);
  request.config.flags =
      GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  request.event_buffer_size = kGpioEventBuffer;
  const bool requested = kernel.ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) == 0;
  const int failed = errno;
  // (The request has a descriptor of its own: the chip's is done with.)
  kernel.close(chip_fd);
  if (!requested) {
    if (failed == EBUSY) {
      error = name + ": busy: another program or driver uses the line";
    } else if (denied(failed)) {
      error = name + ": permission denied";
    } else {
      error = name + ": cannot request edge events: " + std::strerror(failed) +
              (failed == ENOTTY || failed == EINVAL
                   ? " (the kernel's GPIO interface v2 is needed: Linux 5.10 or later)"
                   : "");
    }
    return nullptr;
  }
  gpio_v2_line_values values{};
  values.mask = 1;
  if (kernel.ioctl(request.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
    error = name + ": cannot read the line: " + std::strerror(errno);
    kernel.close(request.fd);
    return nullptr;
  }
  return std::make_unique<GpioSource>(kernel, clock, name, request.fd,
                                      (values.bits & 1) != 0 ? 1 : 0);
}

}  // namespace lines
