/*
 * Checks how a parallel port is opened, read and given back, with a scripted kernel in place of
 * hardware; the last test alone asks the real one. A test sets the fake's answers, opens the port
 * through open_on, then compares the result with the fake's counters of opens, closes, claims and
 * releases. The fake is kernel and clock at once, and a successful status read moves the clock, so
 * event times follow from the number of reads. The fake must outlive the source, whose destructor
 * still calls into it.
 */
#include "lines/live/parport_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lines {
namespace {

// The one descriptor the fake hands out; ioctl and close count a fault for any other.
constexpr int kFd = 7;

// The kernel's answers for one port, and a count of what was asked.
class FakeParportKernel final : public ParportKernel, public HostClock {
 public:
  // Non-zero makes open fail with this errno. Such an open is not counted, so no close is due for
  // it.
  int open_errno = 0;
  // Non-zero makes PPCLAIM fail once the device is open: a close is then due, but no release.
  int claim_errno = 0;
  // The status register's value at each read; a read past the end fails with EIO.
  std::vector<unsigned char> statuses = {0x10, 0x10, 0x10, 0x10};
  // Whole file contents by path; a path that is not here fails with ENOENT.
  std::map<std::string, std::string> files;
  std::vector<std::string> proc_names = {"default", "parport0"};
  bool has_proc = true;
  // Nanoseconds. After n successful status reads it stands at 1,000,000 + n * 1,000.
  std::uint64_t clock = 1'000'000;

  int opens = 0;
  int closes = 0;
  int claims = 0;
  int releases = 0;
  // Counts failed reads too, as the index is taken before the range check.
  int status_reads = 0;
  int faults = 0;  // calls the kernel would refuse: on a closed fd, unclaimed reads
  std::string opened;
  int opened_flags = 0;

  bool claimed() const { return claims > releases; }

  int open(const char* path, int flags) override {
    opened = path;
    opened_flags = flags;
    if (open_errno != 0) return fail(open_errno);
    ++opens;
    return kFd;
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    // Equal counts mean no descriptor is open. The fault is only counted and the request is still
    // answered, so a test notices it only by checking faults.
    if (fd != kFd || opens == closes) ++faults;
    if (request == PPCLAIM) {
      if (claim_errno != 0) return fail(claim_errno);
      ++claims;
      return 0;
    }
    if (request == PPRELEASE) {
      if (!claimed()) ++faults;
      ++releases;
      return 0;
    }
    if (request == PPRSTATUS) {
      if (!claimed()) ++faults;
      const std::size_t read = static_cast<std::size_t>(status_reads++);
      if (read >= statuses.size()) return fail(EIO);
      *static_cast<unsigned char*>(argument) = statuses[read];
      // Moving the clock within the read tells a time taken after the read from one taken before
      // it.
      clock += 1'000;
      return 0;
    }
    ++faults;
    return fail(EINVAL);
  }
  int close(int fd) override {
    if (fd != kFd || opens == closes) ++faults;
    ++closes;
    return 0;
  }
  bool read_file(const std::string& path, std::string& text) override {
    const auto found = files.find(path);
    if (found == files.end()) {
      errno = ENOENT;
      return false;
    }
    text = found->second;
    return true;
  }
  bool list_directory(const std::string& path, std::vector<std::string>& names) override {
    if (!has_proc || path != "/proc/sys/dev/parport") {
      errno = ENOENT;
      return false;
    }
    names = proc_names;
    return true;
  }
  std::uint64_t monotonic_ns() override { return clock; }

 private:
  static int fail(int error_number) {
    errno = error_number;
    return -1;
  }
};

// Owns the source, so the port is given up when this goes out of scope. Declare the kernel first,
// so that it is destroyed last.
struct Opened {
  OpenResult result;
  std::unique_ptr<LineSource> source;
  ParportInfo info;
  std::string error;
};

// The kernel is passed twice, once as ParportKernel and once as HostClock.
Opened open_on(FakeParportKernel& kernel, const std::string& device = "/dev/parport0") {
  Opened opened;
  opened.result = open_parport(device, kernel, kernel, opened.source, opened.info, opened.error);
  return opened;
}

enum class Stage { open, claim };

struct FailureCase {
  Stage stage;
  int error_number;
  OpenResult result;
  std::vector<std::string> words;  // each in the message
};

// ENOENT, ENODEV and ENXIO mean there is no port and give no_port; a port that is there but cannot
// be had gives error.
TEST(ParportSource, EachFailureToGetThePortSaysWhyAndLeavesNothingOpenOrClaimed) {
  const std::vector<FailureCase> cases = {
      {Stage::open, ENOENT, OpenResult::no_port, {"/dev/parport0", "no such parallel port"}},
      {Stage::open, ENODEV, OpenResult::no_port, {"/dev/parport0", "no such parallel port"}},
      {Stage::open, ENXIO, OpenResult::no_port, {"/dev/parport0"}},
      {Stage::open, EACCES, OpenResult::error, {"/dev/parport0", "permission denied", "group lp"}},
      {Stage::open, EPERM, OpenResult::error, {"/dev/parport0", "permission denied", "group lp"}},
      {Stage::open, EBUSY, OpenResult::error, {"/dev/parport0", "busy"}},
      {Stage::open, EIO, OpenResult::error, {"/dev/parport0", "cannot open", "Input/output"}},
      {Stage::claim, EBUSY, OpenResult::error, {"/dev/parport0", "busy"}},
      {Stage::claim, EACCES, OpenResult::error, {"/dev/parport0", "group lp"}},
      {Stage::claim, ENXIO, OpenResult::no_port, {"/dev/parport0", "no such parallel port"}},
      {Stage::claim, EINTR, OpenResult::error, {"/dev/parport0", "cannot claim the port"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.stage == Stage::open ? "open " : "claim ") +
                 std::strerror(c.error_number));
    FakeParportKernel kernel;
    (c.stage == Stage::open ? kernel.open_errno : kernel.claim_errno) = c.error_number;
    const Opened opened = open_on(kernel);
    EXPECT_EQ(opened.result, c.result);
    EXPECT_EQ(opened.source, nullptr);
    // The message has to stay on one line.
    EXPECT_EQ(opened.error.find('\n'), std::string::npos);
    for (const std::string& word : c.words)
      EXPECT_NE(opened.error.find(word), std::string::npos) << opened.error;
    // Both are 0 when the open failed and 1 when the claim failed.
    EXPECT_EQ(kernel.closes, kernel.opens);
    // Only successful claims are counted, so both are 0 here; releasing after a refused claim
    // would break this and count a fault.
    EXPECT_EQ(kernel.claims, kernel.releases);
    EXPECT_EQ(kernel.faults, 0);
  }
}

TEST(ParportSource, AFailedFirstStatusReadReleasesTheClaimedPort) {
  FakeParportKernel kernel;
  // With no statuses, the read that open_parport makes for the initial level fails with EIO, when
  // the port is already claimed.
  kernel.statuses = {};
  const Opened opened = open_on(kernel);
  EXPECT_EQ(opened.result, OpenResult::error);
  EXPECT_EQ(opened.error, "/dev/parport0: cannot read the status register: Input/output error");
  EXPECT_EQ(kernel.claims, 1);
  EXPECT_EQ(kernel.releases, 1);
  EXPECT_EQ(kernel.closes, 1);
  EXPECT_EQ(kernel.faults, 0);
}

TEST(ParportSource, OpensTheNamedDeviceReadWriteAndReleasesItWhenDestroyed) {
  FakeParportKernel kernel;
  {
    // The enclosing block ends this object's life, so the counts checked after it show what the
    // destructor did.
    Opened opened = open_on(kernel, "/dev/parport1");
    ASSERT_EQ(opened.result, OpenResult::ok) << opened.error;
    EXPECT_EQ(kernel.opened, "/dev/parport1");
    // The access mode is a field, not a set of flags, so it is masked out before comparing; other
    // open flags stay free to change.
    EXPECT_EQ(kernel.opened_flags & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(opened.source->live());
    EXPECT_EQ(opened.source->time_base().numerator, 1u);
    EXPECT_EQ(opened.source->time_base().denominator, 1'000'000'000u);
    EXPECT_TRUE(kernel.claimed());
  }
  EXPECT_EQ(kernel.releases, 1);
  EXPECT_EQ(kernel.closes, 1);
  EXPECT_EQ(kernel.faults, 0);
}

// The mask is 0x10 and the level is not inverted: 0x7F has the bit set and gives 1, while 0xEF has
// every bit but this one and gives 0.
TEST(ParportSource, TheInitialLevelIsBitFourOfTheStatusRegister) {
  const std::vector<std::pair<unsigned char, std::uint8_t>> cases = {
      {0x10, 1}, {0xFF, 1}, {0x7F, 1}, {0xEF, 0}, {0x00, 0}, {0x08, 0}};
  for (const auto& [status, level] : cases) {
    SCOPED_TRACE(static_cast<int>(status));
    FakeParportKernel kernel;
    kernel.statuses = {status};
    const Opened opened = open_on(kernel);
    ASSERT_EQ(opened.result, OpenResult::ok);
    EXPECT_EQ(opened.source->initial_level(), level);
  }
}

TEST(ParportSource, EachReadGivesAChangeStampedAtTheReadOnlyWhenPin13Changed) {
  FakeParportKernel kernel;
  // Opening reads 0x10; then high, low, low, high with other bits moving, low.
  kernel.statuses = {0x10, 0x18, 0x00, 0xEF, 0xFF, 0x7F, 0x6F};
  Opened opened = open_on(kernel);
  ASSERT_EQ(opened.result, OpenResult::ok);
  struct Expected {
    LineStatus status;
    std::uint64_t time;
    std::uint8_t level;
  };
  // Opening takes the first read, so entry i comes from read i + 2 and a change there is stamped
  // 1,000,000 + (i + 2) * 1,000: entry 1 gives 1,003,000. Time and level are not compared for
  // pending entries.
  const std::vector<Expected> expected = {
      {LineStatus::pending, 0, 0}, {LineStatus::change, 1'003'000, 0},
      {LineStatus::pending, 0, 0}, {LineStatus::change, 1'005'000, 1},
      {LineStatus::pending, 0, 0}, {LineStatus::change, 1'007'000, 0},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    LineEvent event;
    ASSERT_EQ(opened.source->next(event), expected[i].status);
    if (expected[i].status == LineStatus::change) {
      EXPECT_EQ(event.time, expected[i].time);
      EXPECT_EQ(event.level, expected[i].level);
    }
  }
  // One read for opening and one for each of the six calls of next, which returns pending rather
  // than waiting for a change.
  EXPECT_EQ(kernel.status_reads, 7);
}

TEST(ParportSource, AFailingReadIsAnErrorNamingTheDeviceAndReleasesThePortOnce) {
  FakeParportKernel kernel;
  // The first value serves the opening and the second the change to low; the third read runs past
  // the end and fails.
  kernel.statuses = {0x10, 0x00};
  Opened opened = open_on(kernel, "/dev/parport2");
  ASSERT_EQ(opened.result, OpenResult::ok);
  LineEvent event;
  ASSERT_EQ(opened.source->next(event), LineStatus::change);
  ASSERT_EQ(opened.source->next(event), LineStatus::error);
  EXPECT_EQ(opened.source->error(),
            "/dev/parport2: cannot read the status register: Input/output error");
  EXPECT_EQ(kernel.releases, 1);
  EXPECT_EQ(kernel.closes, 1);
  // The error is lasting. The port is closed by now, so another status request here would show up
  // in faults.
  EXPECT_EQ(opened.source->next(event), LineStatus::error);
  // Destroying a source that has already failed must not release or close a second time.
  opened.source.reset();
  EXPECT_EQ(kernel.releases, 1);
  EXPECT_EQ(kernel.closes, 1);
  EXPECT_EQ(kernel.faults, 0);
}

// Only a number from 1 to 65535 is taken. 65536 and 4294967296 would both become 0 if cut to 16
// bits, so they must be refused before narrowing; they give the default base, as do a missing or
// empty file, 0 and -1.
TEST(ParportSource, Lpt1BaseIsTheFirstNumberOfTheKernelsBaseAddress) {
  struct Case {
    std::string device;
    const char* file;  // the content of parportN/base-addr, or null for none
    std::uint16_t base;
  };
  const std::vector<Case> cases = {
      {"/dev/parport0", "888\t1912\n", 0x378},
      {"/dev/parport0", "632\t1656\n", 0x278},
      {"/dev/parport0", "956\n", 0x3BC},
      {"/dev/parport0", " 888 0", 0x378},
      {"/dev/parport0", "53248\t53256\n", 0xD000},  // a PCI card's port
      {"/dev/parport0", nullptr, kDefaultLptBase},
      {"/dev/parport0", "", kDefaultLptBase},
      {"/dev/parport0", "0\n", kDefaultLptBase},
      {"/dev/parport0", "65536\n", kDefaultLptBase},
      {"/dev/parport0", "4294967296\n", kDefaultLptBase},
      {"/dev/parport0", "-1\n", kDefaultLptBase},
      {"/dev/parport1", "632\t1656\n", 0x278},
      {"/dev/printers/lpt", "632\n", kDefaultLptBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " " + (c.file ? c.file : "(none)"));
    FakeParportKernel kernel;
    // The device's last character picks the fake's file. For /dev/printers/lpt that is "t", no
    // port number, and the default is expected although a file is present.
    const std::string number = c.device.substr(c.device.size() - 1);
    if (c.file != nullptr)
      kernel.files["/proc/sys/dev/parport/parport" + number + "/base-addr"] = c.file;
    EXPECT_EQ(parport_base(c.device, kernel), c.base);
    const Opened opened = open_on(kernel, c.device);
    ASSERT_EQ(opened.result, OpenResult::ok);
    EXPECT_EQ(opened.info.lpt1_base, c.base);
  }
}

// A name counts when digits alone follow "parport", so "default", "parport", "parportX" and
// "parport1a" do not. The count stops at three, and an unreadable directory counts as 0.
TEST(ParportSource, ThePrinterPortCountIsTheKernelsPortsUpToThree) {
  struct Case {
    std::vector<std::string> names;
    bool has_proc;
    int counted;  // count_parports
    int ports;    // in the info of an opened port
  };
  const std::vector<Case> cases = {
      {{"default", "parport0"}, true, 1, 1},
      {{"parport0", "default", "parport1"}, true, 2, 2},
      {{"parport0", "parport1", "parport2"}, true, 3, 3},
      {{"parport0", "parport1", "parport2", "parport3", "parport10"}, true, 3, 3},
      {{"default", "parportX", "parport", "parport1a"}, true, 0, 1},
      {{}, true, 0, 1},
      {{}, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    FakeParportKernel kernel;
    kernel.proc_names = c.names;
    kernel.has_proc = c.has_proc;
    EXPECT_EQ(count_parports(kernel), c.counted);
    const Opened opened = open_on(kernel);
    ASSERT_EQ(opened.result, OpenResult::ok);
    // Differs from the count only at 0: the port just opened exists, so the info reports at least
    // 1.
    EXPECT_EQ(opened.info.ports, c.ports);
  }
}

// Uses the real kernel and clock but needs no hardware, as the path names no device and the open
// itself fails.
TEST(ParportSource, AMissingDeviceOnThisMachineIsNoPort) {
  std::unique_ptr<LineSource> source;
  ParportInfo info;
  std::string error;
  EXPECT_EQ(open_parport("/dev/qx-no-such-parport", linux_parport_kernel(), linux_host_clock(),
                         source, info, error),
            OpenResult::no_port);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(error, "/dev/qx-no-such-parport: no such parallel port (No such file or directory)");
}

}  // namespace
}  // namespace lines
