// Pin 13 following a GPIO line (a handset wired to a board's GPIO), through libgpiod.
//
// The line is requested for both-edge events; each event carries the kernel's timestamp,
// taken when the edge came in (CLOCK_MONOTONIC on Linux 5.7 and later), so the changes keep
// their exact times however late the program gets to them: a timestamped line, known up to
// the host time the event queue was last found empty (less the kernel's own queueing
// delay). A rising edge is level 1, a falling edge level 0; the level before the first
// event is the line's value at the request.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "lines/host_clock.h"
#include "lines/line_source.h"

struct gpiod_chip;
struct gpiod_line;

namespace lines {

struct GpioEdge {
  std::uint64_t ns = 0;  // the kernel's timestamp
  std::uint8_t level = 0;
};

// The few libgpiod 1.6 calls the source makes, answering as libgpiod does (null or -1 with
// errno set on failure). Tests stand in for the library and the kernel here.
class GpioKernel {
 public:
  virtual ~GpioKernel() = default;
  // False when the program was built without libgpiod.
  virtual bool available() const = 0;
  // gpiod_chip_open_lookup: "gpiochip0", "/dev/gpiochip0", "0" or the chip's label.
  virtual gpiod_chip* chip_open_lookup(const char* chip) = 0;
  virtual void chip_close(gpiod_chip* chip) = 0;
  virtual gpiod_line* chip_get_line(gpiod_chip* chip, unsigned offset) = 0;
  virtual int line_request_both_edges_events(gpiod_line* line, const char* consumer) = 0;
  virtual int line_get_value(gpiod_line* line) = 0;
  // 0: no event waiting within `timeout`, 1: events waiting, -1: failure.
  virtual int line_event_wait(gpiod_line* line, const timespec* timeout) = 0;
  // The number of events read (at most `count`), or -1.
  virtual int line_event_read_multiple(gpiod_line* line, GpioEdge* edges, unsigned count) = 0;
  virtual void line_release(gpiod_line* line) = 0;
};

// libgpiod and the machine's kernel (available() is false without libgpiod).
GpioKernel& linux_gpio_kernel();

// The line `line` of `chip`, requested as "qx_read". Null with `error` set (one line naming
// the chip and line and saying why) when it cannot be had. The events' stamps are checked
// against `clock`, the host clock they must share.
std::unique_ptr<LineSource> open_gpio(const std::string& chip, unsigned line, GpioKernel& kernel,
                                      HostClock& clock, std::string& error);

}  // namespace lines
