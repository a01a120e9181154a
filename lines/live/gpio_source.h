// Pin 13 following a GPIO line (a handset wired to a board's GPIO), through the kernel's GPIO
// character device (/dev/gpiochipN) and its interface v2 (<linux/gpio.h>, Linux 5.10 and
// later), spoken directly: Debian 12's libgpiod 1.6 has only the first interface, which
// queues 16 edges and numbers none, so that edges lost behind a late reader go unnoticed.
//
// The line is requested as an input with both-edge events and room for kGpioEventBuffer of
// them in the kernel; each event carries the kernel's timestamp, taken when the edge came in
// (CLOCK_MONOTONIC), so the changes keep their exact times however late the program gets to
// them: a timestamped line, known up to the host time the event queue was last found empty
// (less the kernel's own queueing delay). A rising edge is level 1, a falling edge level 0;
// the level before the first event is the line's value at the request. Each event also
// carries its number in the line's sequence: a gap means the kernel's queue overflowed and
// dropped edges, and the line fails there (its edges before the gap handed out), saying how
// many were lost.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "lines/host_clock.h"
#include "lines/line_source.h"

namespace lines {

// How many edges the kernel keeps for the line until they are read: the most its interface
// grants a request of one line.
constexpr std::uint32_t kGpioEventBuffer = 1024;

// The system calls the source makes on the kernel's GPIO character devices, answering as they
// do (-1 with errno set on failure). Tests stand in for the kernel here.
class GpioKernel {
 public:
  virtual ~GpioKernel() = default;
  // The GPIO chips' devices (/dev/gpiochip*), for a chip named by its label.
  virtual std::vector<std::string> chip_devices() = 0;
  // open(2) of a chip's device: its descriptor, or -1.
  virtual int open_chip(const std::string& path) = 0;
  // ioctl(2) on a chip's descriptor (GPIO_GET_CHIPINFO_IOCTL, GPIO_V2_GET_LINE_IOCTL) or a
  // line request's (GPIO_V2_LINE_GET_VALUES_IOCTL).
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  // ppoll(2) for events on a line request's descriptor: 1 when they wait, 0 when none came
  // within `timeout` (a signal may end it sooner), -1.
  virtual int wait_readable(int fd, const timespec& timeout) = 0;
  // read(2) of a line request's events (struct gpio_v2_line_event, whole).
  virtual ssize_t read(int fd, void* buffer, std::size_t bytes) = 0;
  virtual void close(int fd) = 0;
};

// The machine's kernel.
GpioKernel& linux_gpio_kernel();

// The line `line` of `chip` ("gpiochip0", "/dev/gpiochip0", "0", or the chip's label),
// requested as "qx_read". Null with `error` set (one line naming the chip and line and saying
// why) when it cannot be had. The events' stamps are checked against `clock`, the host clock
// they must share.
std::unique_ptr<LineSource> open_gpio(const std::string& chip, unsigned line, GpioKernel& kernel,
                                      HostClock& clock, std::string& error);

}  // namespace lines
