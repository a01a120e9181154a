#include "lines/live/gpio_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef QX_HAVE_GPIOD
#include <gpiod.h>
#endif

namespace lines {
namespace {

constexpr const char* kConsumer = "qx_read";
constexpr unsigned kBatch = 16;  // the kernel keeps 16 events per line
// An event stamped this far past the monotonic clock comes from another clock.
constexpr std::uint64_t kClockSlackNs = 1'000'000'000;
// The kernel stamps an edge in its interrupt and queues it from the interrupt's thread a
// little later: the line is taken as known up to this much before the queue was found empty.
constexpr std::uint64_t kQueueLatencyNs = 2'000'000;

#ifdef QX_HAVE_GPIOD
std::uint64_t to_ns(const timespec& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(time.tv_nsec);
}

class LinuxGpioKernel final : public GpioKernel {
 public:
  bool available() const override { return true; }
  gpiod_chip* chip_open_lookup(const char* chip) override { return gpiod_chip_open_lookup(chip); }
  void chip_close(gpiod_chip* chip) override { gpiod_chip_close(chip); }
  gpiod_line* chip_get_line(gpiod_chip* chip, unsigned offset) override {
    return gpiod_chip_get_line(chip, offset);
  }
  int line_request_both_edges_events(gpiod_line* line, const char* consumer) override {
    return gpiod_line_request_both_edges_events(line, consumer);
  }
  int line_get_value(gpiod_line* line) override { return gpiod_line_get_value(line); }
  int line_event_wait(gpiod_line* line, const timespec* timeout) override {
    return gpiod_line_event_wait(line, timeout);
  }
  int line_event_read_multiple(gpiod_line* line, GpioEdge* edges, unsigned count) override {
    gpiod_line_event events[kBatch];
    const int got = gpiod_line_event_read_multiple(line, events, count < kBatch ? count : kBatch);
    for (int i = 0; i < got; ++i) {
      edges[i].ns = to_ns(events[i].ts);
      edges[i].level = events[i].event_type == GPIOD_LINE_EVENT_RISING_EDGE ? 1 : 0;
    }
    return got;
  }
  void line_release(gpiod_line* line) override { gpiod_line_release(line); }
};
#else
// Without libgpiod: nothing to open.
class LinuxGpioKernel final : public GpioKernel {
 public:
  bool available() const override { return false; }
  gpiod_chip* chip_open_lookup(const char*) override {
    errno = ENOSYS;
    return nullptr;
  }
  void chip_close(gpiod_chip*) override {}
  gpiod_line* chip_get_line(gpiod_chip*, unsigned) override { return nullptr; }
  int line_request_both_edges_events(gpiod_line*, const char*) override { return -1; }
  int line_get_value(gpiod_line*) override { return -1; }
  int line_event_wait(gpiod_line*, const timespec*) override { return -1; }
  int line_event_read_multiple(gpiod_line*, GpioEdge*, unsigned) override { return -1; }
  void line_release(gpiod_line*) override {}
};
#endif

bool denied(int error_number) {
  return error_number == EACCES || error_number == EPERM;
}

class GpioSource final : public LineSource {
 public:
  GpioSource(GpioKernel& kernel, HostClock& clock, std::string name, gpiod_chip* chip,
             gpiod_line* line, std::uint8_t level)
      : m_kernel(kernel),
        m_clock(clock),
        m_name(std::move(name)),
        m_chip(chip),
        m_line(line),
        m_initial(level) {}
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
    if (m_chip == nullptr) return;
    const timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000),
                           static_cast<long>(timeout_ns % 1'000'000'000)};
    m_kernel.line_event_wait(m_line, &timeout);  // an event, the time out, or a signal
  }
  std::string name() const override { return m_name; }
  const std::string& error() const override { return m_error; }

  LineStatus next(LineEvent& event) override {
    if (m_chip == nullptr) return LineStatus::error;
    if (m_next == m_count) {
      // Every edge before now that the kernel has stamped is in its queue: when the queue is
      // found empty, the line is known up to now.
      const std::uint64_t looked = m_clock.monotonic_ns();
      const timespec now{0, 0};
      const int waiting = m_kernel.line_event_wait(m_line, &now);
      if (waiting == 0) {
        if (looked > kQueueLatencyNs) m_horizon = std::max(m_horizon, looked - kQueueLatencyNs);
        return LineStatus::pending;
      }
      const int got = waiting < 0 ? -1 : m_kernel.line_event_read_multiple(m_line, m_edges, kBatch);
      if (got < 0) return fail(std::string("cannot read events: ") + std::strerror(errno));
      if (got == 0) return LineStatus::pending;
      m_next = 0;
      m_count = static_cast<unsigned>(got);
      if (m_edges[m_count - 1].ns > m_clock.monotonic_ns() + kClockSlackNs) {
        return fail("the events are not stamped with CLOCK_MONOTONIC (Linux 5.7 or later needed)");
      }
    }
    const GpioEdge& edge = m_edges[m_next++];
    // The kernel stamps in order; never hand out a step back.
    if (edge.ns > m_last) m_last = edge.ns;
    event = LineEvent{m_last, edge.level};
    return LineStatus::change;
  }

 private:
  LineStatus fail(const std::string& why) {
    m_error = m_name + ": " + why;
    close();
    return LineStatus::error;
  }
  void close() {
    if (m_chip == nullptr) return;
    m_kernel.line_release(m_line);
    m_kernel.chip_close(m_chip);
    m_chip = nullptr;
    m_line = nullptr;
  }

  GpioKernel& m_kernel;
  HostClock& m_clock;
  std::string m_name;
  gpiod_chip* m_chip;
  gpiod_line* m_line;
  std::uint8_t m_initial;
  GpioEdge m_edges[kBatch];
  unsigned m_next = 0;
  unsigned m_count = 0;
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
  if (!kernel.available()) {
    error = name + ": built without libgpiod (install libgpiod-dev and build again)";
    return nullptr;
  }
  gpiod_chip* handle = kernel.chip_open_lookup(chip.c_str());
  if (handle == nullptr) {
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
  gpiod_line* wire = kernel.chip_get_line(handle, line);
  if (wire == nullptr) {
    const int failed = errno;
    kernel.chip_close(handle);
    error = failed == EINVAL ? chip + ": no line " + std::to_string(line)
                             : name + ": cannot get the line: " + std::strerror(failed);
    return nullptr;
  }
  if (kernel.line_request_both_edges_events(wire, kConsumer) != 0) {
    const int failed = errno;
    kernel.chip_close(handle);
    if (failed == EBUSY) {
      error = name + ": busy: another program or driver uses the line";
    } else if (denied(failed)) {
      error = name + ": permission denied";
    } else {
      error = name + ": cannot request edge events: " + std::strerror(failed);
    }
    return nullptr;
  }
  const int value = kernel.line_get_value(wire);
  if (value < 0) {
    error = name + ": cannot read the line: " + std::strerror(errno);
    kernel.line_release(wire);
    kernel.chip_close(handle);
    return nullptr;
  }
  return std::make_unique<GpioSource>(kernel, clock, name, handle, wire, value != 0 ? 1 : 0);
}

}  // namespace lines
