#include "lines/live/gpio_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace lines {
namespace {

// libgpiod's answers for one chip with one line, and a count of what was asked.
class FakeGpio final : public GpioKernel, public HostClock {
 public:
  bool have_library = true;
  int chip_errno = 0;
  int line_errno = 0;
  int request_errno = 0;
  int value = 1;
  int value_errno = 0;
  int wait_errno = 0;
  std::deque<std::vector<GpioEdge>> batches;  // what each read of events finds
  std::uint64_t clock = 5'000'000'000;

  int chips_open = 0;
  int lines_requested = 0;
  int faults = 0;
  std::string looked_up;
  std::string consumer;
  unsigned offset = 0;

  bool available() const override { return have_library; }
  gpiod_chip* chip_open_lookup(const char* chip) override {
    looked_up = chip;
    if (chip_errno != 0) return fail<gpiod_chip>(chip_errno);
    ++chips_open;
    return reinterpret_cast<gpiod_chip*>(&m_chip);
  }
  void chip_close(gpiod_chip* chip) override {
    if (chip != reinterpret_cast<gpiod_chip*>(&m_chip) || chips_open == 0) ++faults;
    --chips_open;
    lines_requested = 0;  // closing the chip frees its lines, as libgpiod does
  }
  gpiod_line* chip_get_line(gpiod_chip* chip, unsigned line) override {
    if (chips_open == 0 || chip != reinterpret_cast<gpiod_chip*>(&m_chip)) ++faults;
    offset = line;
    if (line_errno != 0) return fail<gpiod_line>(line_errno);
    return reinterpret_cast<gpiod_line*>(&m_line);
  }
  int line_request_both_edges_events(gpiod_line* line, const char* name) override {
    check_line(line);
    consumer = name;
    if (request_errno != 0) return fail_int(request_errno);
    ++lines_requested;
    return 0;
  }
  int line_get_value(gpiod_line* line) override {
    check_requested(line);
    return value_errno != 0 ? fail_int(value_errno) : value;
  }
  int line_event_wait(gpiod_line* line, const timespec* timeout) override {
    check_requested(line);
    if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0) ++faults;  // waits
    if (wait_errno != 0) return fail_int(wait_errno);
    return batches.empty() ? 0 : 1;
  }
  int line_event_read_multiple(gpiod_line* line, GpioEdge* edges, unsigned count) override {
    check_requested(line);
    if (batches.empty() || batches.front().size() > count) {
      ++faults;
      return fail_int(EIO);
    }
    const std::vector<GpioEdge> batch = batches.front();
    batches.pop_front();
    for (std::size_t i = 0; i < batch.size(); ++i) edges[i] = batch[i];
    return static_cast<int>(batch.size());
  }
  void line_release(gpiod_line* line) override {
    check_requested(line);
    --lines_requested;
  }
  std::uint64_t monotonic_ns() override { return clock; }

 private:
  // A call on the line: it is the chip's, and the chip is open.
  void check_line(gpiod_line* line) {
    if (line != reinterpret_cast<gpiod_line*>(&m_line) || chips_open == 0) ++faults;
  }
  // A call on the line that needs it requested too.
  void check_requested(gpiod_line* line) {
    check_line(line);
    if (lines_requested == 0) ++faults;
  }
  template <typename T>
  static T* fail(int error_number) {
    errno = error_number;
    return nullptr;
  }
  static int fail_int(int error_number) {
    errno = error_number;
    return -1;
  }
  int m_chip = 0;
  int m_line = 0;
};

TEST(GpioSource, EachFailureToGetTheLineSaysWhyAndLeavesNothingOpen) {
  struct Case {
    const char* what;
    int FakeGpio::*knob;
    int error_number;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no chip", &FakeGpio::chip_errno, ENOENT, "gpiochip7: no such GPIO chip"},
      {"chip not allowed", &FakeGpio::chip_errno, EACCES,
       "gpiochip7: permission denied: get access to its /dev/gpiochip device (often: sudo "
       "usermod -aG gpio $USER, then log in again)"},
      {"chip broken", &FakeGpio::chip_errno, EIO, "gpiochip7: cannot open: Input/output error"},
      {"no line", &FakeGpio::line_errno, EINVAL, "gpiochip7: no line 17"},
      {"line taken", &FakeGpio::request_errno, EBUSY,
       "gpiochip7 line 17: busy: another program or driver uses the line"},
      {"request refused", &FakeGpio::request_errno, EPERM, "gpiochip7 line 17: permission denied"},
      {"request broken", &FakeGpio::request_errno, EIO,
       "gpiochip7 line 17: cannot request edge events: Input/output error"},
      {"value unreadable", &FakeGpio::value_errno, EIO,
       "gpiochip7 line 17: cannot read the line: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGpio gpio;
    gpio.*c.knob = c.error_number;
    std::string error;
    EXPECT_EQ(open_gpio("gpiochip7", 17, gpio, gpio, error), nullptr);
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(gpio.chips_open, 0);
    EXPECT_EQ(gpio.lines_requested, 0);
    EXPECT_EQ(gpio.faults, 0);
  }
}

TEST(GpioSource, WithoutTheLibraryItSaysSo) {
  FakeGpio gpio;
  gpio.have_library = false;
  std::string error;
  EXPECT_EQ(open_gpio("gpiochip0", 17, gpio, gpio, error), nullptr);
  EXPECT_EQ(error,
            "gpiochip0 line 17: built without libgpiod (install libgpiod-dev and build again)");
  EXPECT_EQ(gpio.looked_up, "");
}

TEST(GpioSource, RequestsBothEdgesOfTheNamedLineAndFreesItWhenDestroyed) {
  FakeGpio gpio;
  {
    std::string error;
    std::unique_ptr<LineSource> source = open_gpio("gpiochip0", 17, gpio, gpio, error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(gpio.looked_up, "gpiochip0");
    EXPECT_EQ(gpio.offset, 17u);
    EXPECT_EQ(gpio.consumer, "qx_read");
    EXPECT_EQ(gpio.lines_requested, 1);
    EXPECT_TRUE(source->live());
    EXPECT_EQ(source->time_base().denominator, 1'000'000'000u);
  }
  EXPECT_EQ(gpio.chips_open, 0);
  EXPECT_EQ(gpio.lines_requested, 0);
  EXPECT_EQ(gpio.faults, 0);
}

TEST(GpioSource, TheInitialLevelIsTheLinesValue) {
  for (const int value : {0, 1}) {
    SCOPED_TRACE(value);
    FakeGpio gpio;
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
      {{4'000'000'100, 0}},
      {{4'000'800'100, 1}, {4'001'600'200, 0}, {4'002'400'300, 1}},
  };
  std::string error;
  const std::unique_ptr<LineSource> source = open_gpio("gpiochip0", 17, gpio, gpio, error);
  ASSERT_NE(source, nullptr);
  std::vector<LineEvent> events;
  std::vector<LineStatus> statuses;
  for (int i = 0; i < 7; ++i) {
    LineEvent event;
    const LineStatus status = source->next(event);
    statuses.push_back(status);
    if (status == LineStatus::change) events.push_back(event);
    if (i == 1) gpio.batches.push_back({{4'003'000'000, 0}});  // arrives later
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
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].time, expected[i].first) << i;
    EXPECT_EQ(events[i].level, expected[i].second) << i;
  }
}

TEST(GpioSource, FailingReadsAndForeignClocksAreErrorsThatFreeTheLine) {
  struct Case {
    const char* what;
    int wait_errno;
    std::uint64_t stamp;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wait fails", EIO, 0, "gpiochip0 line 17: cannot read events: Input/output error"},
      {"wall-clock stamp", 0, 1'750'000'000'000'000'000u,
       "gpiochip0 line 17: the events are not stamped with CLOCK_MONOTONIC (Linux 5.7 or later "
       "needed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGpio gpio;
    gpio.wait_errno = c.wait_errno;
    gpio.batches = {{{c.stamp, 0}}};
    std::string error;
    std::unique_ptr<LineSource> source = open_gpio("gpiochip0", 17, gpio, gpio, error);
    ASSERT_NE(source, nullptr);
    LineEvent event;
    EXPECT_EQ(source->next(event), LineStatus::error);
    EXPECT_EQ(source->error(), c.message);
    EXPECT_EQ(gpio.chips_open, 0);
    EXPECT_EQ(source->next(event), LineStatus::error);
    source.reset();
    EXPECT_EQ(gpio.chips_open, 0);
    EXPECT_EQ(gpio.faults, 0);
  }
}

TEST(GpioSource, AMissingChipOnThisMachineIsAClearError) {
  std::string error;
  EXPECT_EQ(open_gpio("qx-no-such-chip", 0, linux_gpio_kernel(), linux_host_clock(), error),
            nullptr);
  EXPECT_TRUE(error == "qx-no-such-chip: no such GPIO chip" ||
              error ==
                  "qx-no-such-chip line 0: built without libgpiod (install libgpiod-dev "
                  "and build again)")
      << error;
}

}  // namespace
}  // namespace lines
