/*
 * Drives open_gpio and the line source it returns against a scripted kernel, checking error texts,
 * the request made, the order of edges and the release of descriptors. A test sets up a FakeGpio,
 * passes it as both kernel and clock, then pulls events with next. The fake answers from its own
 * state, keeps what was asked and counts misuse apart from the failures a test injects. Most
 * checks of that count come after the source is gone, so that a descriptor closed twice would
 * show. The last test alone goes to the real machine.
 */
#include "lines/live/gpio_source.h"

#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lines {
namespace {

// The kernel's GPIO character devices as the source sees them: chips with their labels and
// lines, a line request's descriptor with its queue of events, each numbered in the line's
// sequence; and a count of what was asked that the kernel would refuse.
class FakeGpio final : public GpioKernel, public HostClock {
 public:
  struct Chip {
    std::string label;
    std::uint32_t lines;
  };
  std::map<std::string, Chip> chips = {{"/dev/gpiochip0", {"pinctrl-bcm2711", 58}},
                                       {"/dev/gpiochip1", {"raspberrypi-exp-gpio", 8}}};
  // Each of these errno knobs makes its matching call fail with that error while it is not 0. Such
  // a failure is one the source must cope with, so it leaves `faults` alone.
  int open_errno = 0;
  int info_errno = 0;
  int request_errno = 0;
  int values_errno = 0;
  int wait_errno = 0;
  int value = 1;
  // One inner vector is handed over whole by one read, so a test decides where the boundaries
  // between reads fall.
  std::deque<std::vector<gpio_v2_line_event>> batches;  // what each read of events finds
  // The clock stands at 5 s and does not advance by itself. Edges stamped near 4 s therefore lie
  // in its past.
  std::uint64_t clock = 5'000'000'000;

  gpio_v2_line_request asked{};  // the line request made
  std::string asked_chip;
  std::set<int> open;  // descriptors not closed
  // Counts calls that a correct source does not make: a bad or closed descriptor, an invalid
  // request, a read with nothing queued, a wait with a timeout.
  int faults = 0;

  std::vector<std::string> chip_devices() override {
    std::vector<std::string> paths;
    for (const auto& [path, chip] : chips) paths.push_back(path);
    return paths;
  }
  // A path without a chip is an ordinary failure and not a fault, so looking for a chip that is
  // not there costs the source nothing.
  int open_chip(const std::string& path) override {
    if (open_errno != 0) return fail(open_errno);
    if (chips.count(path) == 0) return fail(ENOENT);
    // Descriptor numbers are not reused, so a late close of an old one cannot hit a newer one by
    // chance and go unnoticed.
    const int fd = m_next_fd++;
    m_chip_of[fd] = path;
    open.insert(fd);
    return fd;
  }
  // Answers by the request together with the kind of descriptor: chip requests need a chip's
  // descriptor, reading values needs the line's. Any other pairing ends as an ENOTTY fault.
  int ioctl(int fd, unsigned long request, void* argument) override {
    // This check must come first, because m_chip_of keeps its entry after a chip is closed.
    if (open.count(fd) == 0) return fault(EBADF);
    if (request == GPIO_GET_CHIPINFO_IOCTL && m_chip_of.count(fd) != 0) {
      if (info_errno != 0) return fail(info_errno);
      auto* info = static_cast<gpiochip_info*>(argument);
      const Chip& chip = chips[m_chip_of[fd]];
      // The terminator is copied too, and the copy is capped at the size of the kernel's field.
      std::memcpy(info->label, chip.label.c_str(),
                  std::min(chip.label.size() + 1, sizeof info->label));
      info->lines = chip.lines;
      return 0;
    }
    if (request == GPIO_V2_GET_LINE_IOCTL && m_chip_of.count(fd) != 0) {
      auto* line = static_cast<gpio_v2_line_request*>(argument);
      // Kept before the checks, so a refused request can be inspected as well.
      asked = *line;
      asked_chip = m_chip_of[fd];
      // Offsets count from 0, so a chip of 58 lines takes 0 to 57. Going beyond is a fault: the
      // source has to compare the number with the chip's line count before it asks, as the "no
      // line" case requires.
      if (line->num_lines != 1 || line->offsets[0] >= chips[m_chip_of[fd]].lines) {
        return fault(EINVAL);
      }
      if (request_errno != 0) return fail(request_errno);
      // The new descriptor goes back inside the request structure, while the call itself returns
      // 0. It is separate from the chip's descriptor, and both have to be closed.
      line->fd = m_next_fd++;
      m_line_fd = line->fd;
      open.insert(line->fd);
      return 0;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL && fd == m_line_fd) {
      if (values_errno != 0) return fail(values_errno);
      auto* values = static_cast<gpio_v2_line_values*>(argument);
      // Only bits that the mask asks for are set: a mask of 1 gives bits 1 for a high line and 0
      // for a low one.
      values->bits = value != 0 ? values->mask : 0;
      return 0;
    }
    return fault(ENOTTY);
  }
  // Returns 1 when a batch is queued, 0 when none is and -1 on failure. It consumes nothing, so
  // the answer stays 1 until a read takes the last batch.
  int wait_readable(int fd, const timespec& timeout) override {
    if (fd != m_line_fd || open.count(fd) == 0) return fault(EBADF);
    if (timeout.tv_sec != 0 || timeout.tv_nsec != 0) ++faults;  // a look must not wait
    if (wait_errno != 0) return fail(wait_errno);
    return batches.empty() ? 0 : 1;
  }
  ssize_t read(int fd, void* buffer, std::size_t bytes) override {
    // Reading with nothing queued is a fault, so the source must learn from wait_readable that
    // events are there first.
    if (fd != m_line_fd || open.count(fd) == 0 || batches.empty()) return fault(EBADF);
    const std::vector<gpio_v2_line_event> batch = batches.front();
    // A batch is not split: the buffer has to hold all of it. The check precedes the pop, so a
    // refused read leaves the batch queued.
    if (batch.size() * sizeof(gpio_v2_line_event) > bytes) return fault(EINVAL);
    batches.pop_front();
    std::memcpy(buffer, batch.data(), batch.size() * sizeof(gpio_v2_line_event));
    return static_cast<ssize_t>(batch.size() * sizeof(gpio_v2_line_event));
  }
  void close(int fd) override {
    // erase returns 0 for a descriptor that is not open, which catches a second close.
    if (open.erase(fd) == 0) ++faults;
  }
  std::uint64_t monotonic_ns() override { return clock; }

  // An edge at `ns`, rising or falling, numbered `seqno` in the line's sequence.
  static gpio_v2_line_event edge(std::uint64_t ns, int level, std::uint32_t seqno) {
    // The request covers a single line, so its own sequence and the request's sequence run alike
    // and both get `seqno`.
    gpio_v2_line_event event{};
    event.timestamp_ns = ns;
    event.id = level != 0 ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
    event.offset = 17;
    event.seqno = seqno;
    event.line_seqno = seqno;
    return event;
  }

 private:
  // Follows the system call convention, -1 with the reason in errno, which the source turns into
  // its message.
  static int fail(int error_number) {
    errno = error_number;
    return -1;
  }
  int fault(int error_number) {
    ++faults;
    return fail(error_number);
  }
  int m_next_fd = 10;
  // Stays -1 until a line request succeeds, so waiting or reading before that is a fault.
  int m_line_fd = -1;
  std::map<int, std::string> m_chip_of;
};

// Collects changes until another status comes, which is left in `last`. Unlike a drain to the end,
// it stops at `pending` too. The limit of 1,000 calls keeps a source that never stops from hanging
// the test.
std::vector<LineEvent> drain(LineSource& source, LineStatus& last) {
  std::vector<LineEvent> events;
  for (int i = 0; i < 1'000; ++i) {
    LineEvent event;
    last = source.next(event);
    if (last != LineStatus::change) break;
    events.push_back(event);
  }
  return events;
}

TEST(GpioSource, EachFailureToGetTheLineSaysWhyAndLeavesNothingOpen) {
  struct Case {
    const char* what;
    const char* chip;
    unsigned line;
    // Points to the errno knob to set, or is null where the chip's name or the line number alone
    // causes the failure.
    int FakeGpio::*knob;
    int error_number;
    std::string message;
  };
  // The same errno means different things at different steps: ENOTTY to the chip's information
  // says the device is no GPIO chip, ENOTTY to the line request says the kernel lacks interface
  // v2. In the last case the line has already been granted when reading its value fails, so its
  // descriptor has to be released as well.
  const std::vector<Case> cases = {
      {"no chip", "gpiochip7", 17, nullptr, 0, "gpiochip7: no such GPIO chip"},
      {"no chip by number", "7", 17, nullptr, 0, "7: no such GPIO chip"},
      {"no chip by label", "no-such-label", 17, nullptr, 0, "no-such-label: no such GPIO chip"},
      {"chip not allowed", "gpiochip0", 17, &FakeGpio::open_errno, EACCES,
       "gpiochip0: permission denied: get access to its /dev/gpiochip device (often: sudo "
       "usermod -aG gpio $USER, then log in again)"},
      {"chip broken", "gpiochip0", 17, &FakeGpio::open_errno, EIO,
       "gpiochip0: cannot open: Input/output error"},
      {"not a chip", "/dev/gpiochip0", 17, &FakeGpio::info_errno, ENOTTY,
       "/dev/gpiochip0: no such GPIO chip"},
      {"no line", "gpiochip1", 17, nullptr, 0, "gpiochip1: no line 17"},
      {"line taken", "gpiochip0", 17, &FakeGpio::request_errno, EBUSY,
       "gpiochip0 line 17: busy: another program or driver uses the line"},
      {"request refused", "gpiochip0", 17, &FakeGpio::request_errno, EPERM,
       "gpiochip0 line 17: permission denied"},
      {"a kernel before the interface v2", "gpiochip0", 17, &FakeGpio::request_errno, ENOTTY,
       "gpiochip0 line 17: cannot request edge events: Inappropriate ioctl for device (the "
       "kernel's GPIO interface v2 is needed: Linux 5.10 or later)"},
      {"request broken", "gpiochip0", 17, &FakeGpio::request_errno, EIO,
       "gpiochip0 line 17: cannot request edge events: Input/output error"},
      {"value unreadable", "gpiochip0", 17, &FakeGpio::values_errno, EIO,
       "gpiochip0 line 17: cannot read the line: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGpio gpio;
    if (c.knob != nullptr) gpio.*c.knob = c.error_number;
    std::string error;
    EXPECT_EQ(open_gpio(c.chip, c.line, gpio, gpio, error), nullptr);
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(gpio.open.empty());
    EXPECT_EQ(gpio.faults, 0);
  }
}

TEST(GpioSource, RequestsBothEdgesOfTheNamedLineWithTheKernelsLargestQueueAndFreesIt) {
  // The name, the path, the number and the label must all lead to the same device.
  for (const char* chip : {"gpiochip0", "/dev/gpiochip0", "0", "pinctrl-bcm2711"}) {
    SCOPED_TRACE(chip);
    FakeGpio gpio;
    {
      std::string error;
      std::unique_ptr<LineSource> source = open_gpio(chip, 17, gpio, gpio, error);
      ASSERT_NE(source, nullptr) << error;
      EXPECT_EQ(gpio.asked_chip, "/dev/gpiochip0");
      EXPECT_EQ(gpio.asked.offsets[0], 17u);
      EXPECT_STREQ(gpio.asked.consumer, "qx_read");
      EXPECT_EQ(gpio.asked.config.flags, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                                             GPIO_V2_LINE_FLAG_EDGE_FALLING);
      EXPECT_EQ(gpio.asked.event_buffer_size, 1024u);
      EXPECT_EQ(gpio.open.size(), 1u);  // the request's descriptor alone
      EXPECT_TRUE(source->live());
      EXPECT_EQ(source->time_base().denominator, 1'000'000'000u);
    }
    // The inner scope has destroyed the source by now, which must have closed the line's
    // descriptor exactly once.
    EXPECT_TRUE(gpio.open.empty());
    EXPECT_EQ(gpio.faults, 0);
  }
}

TEST(GpioSource, TheInitialLevelIsTheLinesValue) {
  for (const int value : {0, 1}) {
    SCOPED_TRACE(value);
    FakeGpio gpio;
    // Set before opening, since open_gpio itself reads the value.
    gpio.value = value;
    std::string error;
    const std::unique_ptr<LineSource> source = open_gpio("0", 3, gpio, gpio, error);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->initial_level(), value);
  }
}

TEST(GpioSource, EdgesComeOutInOrderAtTheKernelsTimes) {
  FakeGpio gpio;
  gpio.batches = {
      {FakeGpio::edge(4'000'000'100, 0, 1)},
      {FakeGpio::edge(4'000'800'100, 1, 2), FakeGpio::edge(4'001'600'200, 0, 3),
       FakeGpio::edge(4'002'400'300, 1, 4)},
  };
  std::string error;
  const std::unique_ptr<LineSource> source = open_gpio("gpiochip0", 17, gpio, gpio, error);
  ASSERT_NE(source, nullptr);
  std::vector<LineEvent> events;
  std::vector<LineStatus> statuses;
  // Five edges and two calls more: `pending` is no final state and may be returned repeatedly.
  for (int i = 0; i < 7; ++i) {
    LineEvent event;
    const LineStatus status = source->next(event);
    statuses.push_back(status);
    if (status == LineStatus::change) events.push_back(event);
    // Two edges have been returned by now, one from each of the first two batches. The new batch
    // must come after the two still due from the second, so it is the fifth change.
    if (i == 1) gpio.batches.push_back({FakeGpio::edge(4'003'000'000, 0, 5)});  // later
  }
  EXPECT_EQ(statuses,
            (std::vector<LineStatus>{LineStatus::change, LineStatus::change, LineStatus::change,
                                     LineStatus::change, LineStatus::change, LineStatus::pending,
                                     LineStatus::pending}));
  const std::vector<std::pair<std::uint64_t, int>> expected = {{4'000'000'100, 0},
                                                               {4'000'800'100, 1},
                                                               {4'001'600'200, 0},
                                                               {4'002'400'300, 1},
                                                               {4'003'000'000, 0}};
  // Stops the test on a mismatch, because the loop below indexes both vectors.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].time, expected[i].first) << i;
    EXPECT_EQ(events[i].level, expected[i].second) << i;
  }
  EXPECT_EQ(gpio.faults, 0);
}

TEST(GpioSource, AGapInTheLinesSequenceFailsItAfterTheEdgesBeforeTheGap) {
  struct Case {
    const char* what;
    std::vector<std::vector<gpio_v2_line_event>> batches;
    std::size_t handed_out;
    std::string message;
  };
  // The loss is the new number less the last one less 1: 15 - 2 - 1 = 12, and 3 - 1 - 1 = 1.
  // Numbering starts at 1, so a first edge numbered 1,025 means 1,024 were lost before it. Edges
  // from the gap onwards are not handed out, even when they came in the same read.
  const std::vector<Case> cases = {
      {"inside a read",
       {{FakeGpio::edge(4'000'000'000, 0, 1), FakeGpio::edge(4'000'001'000, 1, 2),
         FakeGpio::edge(4'000'900'000, 0, 15), FakeGpio::edge(4'000'901'000, 1, 16)}},
       2,
       "gpiochip0 line 17: 12 edges were lost: the kernel keeps 1024 until they are read, and "
       "the program fell further behind"},
      {"between reads",
       {{FakeGpio::edge(4'000'000'000, 0, 1)}, {FakeGpio::edge(4'000'900'000, 1, 3)}},
       1,
       "gpiochip0 line 17: 1 edge was lost: the kernel keeps 1024 until they are read, and the "
       "program fell further behind"},
      {"before the first read",
       {{FakeGpio::edge(4'000'900'000, 1, 1'025)}},
       0,
       "gpiochip0 line 17: 1024 edges were lost: the kernel keeps 1024 until they are read, and "
       "the program fell further behind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGpio gpio;
    gpio.batches.assign(c.batches.begin(), c.batches.end());
    std::string error;
    std::unique_ptr<LineSource> source = open_gpio("gpiochip0", 17, gpio, gpio, error);
    ASSERT_NE(source, nullptr);
    LineStatus last = LineStatus::change;
    EXPECT_EQ(drain(*source, last).size(), c.handed_out);
    EXPECT_EQ(last, LineStatus::error);
    EXPECT_EQ(source->error(), c.message);
    // The line is given back as soon as the error is reported, while the source still exists.
    EXPECT_TRUE(gpio.open.empty());
    LineEvent event;
    // The error is lasting. Asking the kernel again here would use a closed descriptor and count
    // as a fault.
    EXPECT_EQ(source->next(event), LineStatus::error);
    // Destroyed before the count is checked, so that a second close by the destructor would be
    // seen.
    source.reset();
    EXPECT_EQ(gpio.faults, 0);
  }
}

TEST(GpioSource, FailingReadsAndForeignClocksAreErrorsThatFreeTheLine) {
  struct Case {
    const char* what;
    int wait_errno;
    std::uint64_t stamp;
    std::string message;
  };
  // A failing wait comes before any read, so the stamp of 0 in the first case is not reached. The
  // second stamp is about 1.75e18 ns, while the fake's clock stands at 5e9.
  const std::vector<Case> cases = {
      {"wait fails", EIO, 0, "gpiochip0 line 17: cannot read events: Input/output error"},
      {"wall-clock stamp", 0, 1'750'000'000'000'000'000u,
       "gpiochip0 line 17: the events are not stamped with CLOCK_MONOTONIC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGpio gpio;
    gpio.wait_errno = c.wait_errno;
    gpio.batches = {{FakeGpio::edge(c.stamp, 0, 1)}};
    std::string error;
    std::unique_ptr<LineSource> source = open_gpio("gpiochip0", 17, gpio, gpio, error);
    ASSERT_NE(source, nullptr);
    LineEvent event;
    EXPECT_EQ(source->next(event), LineStatus::error);
    EXPECT_EQ(source->error(), c.message);
    EXPECT_TRUE(gpio.open.empty());
    EXPECT_EQ(source->next(event), LineStatus::error);
    source.reset();
    EXPECT_EQ(gpio.faults, 0);
  }
}

// Uses the machine's real kernel and clock. It needs no GPIO hardware, since a chip that does not
// exist must give the same message either way.
TEST(GpioSource, AMissingChipOnThisMachineIsAClearError) {
  std::string error;
  EXPECT_EQ(open_gpio("qx-no-such-chip", 0, linux_gpio_kernel(), linux_host_clock(), error),
            nullptr);
  EXPECT_EQ(error, "qx-no-such-chip: no such GPIO chip");
}

}  // namespace
}  // namespace lines
