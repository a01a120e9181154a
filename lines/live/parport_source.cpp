/*
 * Opens a parallel port through the kernel's ppdev interface and turns its status register into a
 * line that is polled for changes. Opening claims the port, reads the starting level and looks up
 * the port count and base address under /proc, then hands the descriptor to the source. From there
 * each call for the next change reads the register once and compares it with the level last handed
 * out, stamping a difference with the host clock. The first failed read gives the port back, and
 * the source stays in error afterwards. System calls go through a kernel object, so another can
 * take its place.
 */
#include "lines/live/parport_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lines {
namespace {

constexpr std::uint8_t kSelect = 0x10;  // status register bit 4: pin 13
constexpr int kMaxPrinterPorts = 3;
constexpr const char* kProcParport = "/proc/sys/dev/parport";

class LinuxParportKernel final : public ParportKernel {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  int close(int fd) override { return ::close(fd); }

  // On failure errno tells why; a read that fails midway leaves in `text` what had come before it.
  bool read_file(const std::string& path, std::string& text) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    text.clear();
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // close() may overwrite errno, so the read's own reason is kept across it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return got == 0;
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }

  bool list_directory(const std::string& path, std::vector<std::string>& names) override {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return false;
    names.clear();
    while (const dirent* entry = readdir(directory)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(directory);
    return true;
  }
};

// "parport12" -> 12; -1 for anything else.
int port_number(const std::string& name) {
  constexpr std::size_t kPrefix = 7;  // "parport"
  if (name.size() <= kPrefix || name.compare(0, kPrefix, "parport") != 0) return -1;
  int number = 0;
  for (std::size_t i = kPrefix; i < name.size(); ++i) {
    // The bound is tested before the digit is added, so the largest number that can result is
    // 100000 * 10 + 9 = 1000009 and the int can't overflow.
    if (name[i] < '0' || name[i] > '9' || number > 100'000) return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both the message and the choice between `no_port` and `error` rest on this test, which keeps
// them in agreement.
bool missing_port(int error_number) {
  return error_number == ENOENT || error_number == ENODEV || error_number == ENXIO;
}

// One line for a failed open or claim, saying what to do.
std::string explain(const std::string& device, const char* doing, int error_number) {
  if (error_number == EACCES || error_number == EPERM) {
    return device +
           ": permission denied: add yourself to group lp (sudo usermod -aG lp $USER), then "
           "log in again";
  }
  if (error_number == EBUSY) {
    return device + ": busy: another program or driver is using the port";
  }
  if (missing_port(error_number)) {
    return device + ": no such parallel port (" + std::strerror(error_number) + ")";
  }
  return device + ": cannot " + doing + ": " + std::strerror(error_number);
}

class ParportSource final : public LineSource {
 public:
  ParportSource(ParportKernel& kernel, HostClock& clock, std::string device, int fd,
                std::uint8_t level)
      : m_kernel(kernel),
        m_clock(clock),
        m_device(std::move(device)),
        m_fd(fd),
        m_initial(level),
        m_level(level) {}
  ~ParportSource() override { release(); }
  ParportSource(const ParportSource&) = delete;
  ParportSource& operator=(const ParportSource&) = delete;

  TimeBase time_base() const override { return TimeBase{1, 1'000'000'000}; }
  std::uint8_t initial_level() const override { return m_initial; }
  LineTiming timing() const override { return LineTiming::host_clock; }
  std::string name() const override { return m_device; }
  const std::string& error() const override { return m_error; }

  // One register read per call, without waiting. A line that changes and returns between two calls
  // leaves no trace, and a change's stamp is taken after the read that saw it, so the polling rate
  // limits how exact the times are. `event` is written only for a change.
  LineStatus next(LineEvent& event) override {
    if (m_fd < 0) return LineStatus::error;
    unsigned char status = 0;
    if (m_kernel.ioctl(m_fd, PPRSTATUS, &status) != 0) {
      m_error = m_device + ": cannot read the status register: " + std::strerror(errno);
      // The message is built first, because releasing makes calls that may change errno. Later
      // calls then find m_fd at -1 and return `error` with this message still in place.
      release();
      return LineStatus::error;
    }
    const std::uint8_t level = (status & kSelect) != 0 ? 1 : 0;
    if (level == m_level) return LineStatus::pending;
    m_level = level;
    event = LineEvent{m_clock.monotonic_ns(), level};
    return LineStatus::change;
  }

 private:
  // May run twice, after a failed read and again from the destructor: m_fd at -1 makes the second
  // a no-op. The claim is released while the descriptor is still open, as the ioctl needs it.
  void release() {
    if (m_fd < 0) return;
    m_kernel.ioctl(m_fd, PPRELEASE, nullptr);
    m_kernel.close(m_fd);
    m_fd = -1;
  }

  // The kernel and the clock are borrowed and must outlive the source; its destructor still calls
  // the kernel.
  ParportKernel& m_kernel;
  HostClock& m_clock;
  std::string m_device;
  int m_fd;
  std::uint8_t m_initial;
  // The level last handed out, starting as the initial one, so a change between opening and the
  // first poll is still reported.
  std::uint8_t m_level;
  std::string m_error;
};

}  // namespace

ParportKernel& linux_parport_kernel() {
  static LinuxParportKernel kernel;
  return kernel;
}

// Entries not of the form parportN are passed over: "default", "parport0" and "parport1" count as
// 2. An unreadable directory counts as 0.
int count_parports(ParportKernel& kernel) {
  std::vector<std::string> names;
  if (!kernel.list_directory(kProcParport, names)) return 0;
  int count = 0;
  for (const std::string& name : names) {
    if (port_number(name) >= 0) ++count;
  }
  return count < kMaxPrinterPorts ? count : kMaxPrinterPorts;
}

// For "/dev/parport0" this reads parport0/base-addr under kProcParport; "888" there gives 0x378. A
// device name without a port number, or text without a usable address, gives kDefaultLptBase.
std::uint16_t parport_base(const std::string& device, ParportKernel& kernel) {
  const int number = port_number(base_name(device));
  std::string text;
  if (number < 0 ||
      !kernel.read_file(
          std::string(kProcParport) + "/parport" + std::to_string(number) + "/base-addr", text)) {
    return kDefaultLptBase;
  }
  // "888\t1912\n": the base, then the second (ECP) base.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::uint32_t base = 0;
  const std::size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    base = base * 10 + static_cast<std::uint32_t>(text[i] - '0');
    // Checked at each digit, so base never exceeds 65535 * 10 + 9 and a long run of digits can't
    // wrap round to a plausible address.
    if (base > 0xFFFF) return kDefaultLptBase;
  }
  if (i == first || base == 0) return kDefaultLptBase;
  return static_cast<std::uint16_t>(base);
}

OpenResult open_parport(const std::string& device, ParportKernel& kernel, HostClock& clock,
                        std::unique_ptr<LineSource>& source, ParportInfo& info,
                        std::string& error) {
  source.reset();
  info = ParportInfo{};
  const int fd = kernel.open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved before anything else can change errno, since both the message and the result depend on
    // it.
    const int failed = errno;
    error = explain(device, "open", failed);
    return missing_port(failed) ? OpenResult::no_port : OpenResult::error;
  }
  if (kernel.ioctl(fd, PPCLAIM, nullptr) != 0) {
    const int failed = errno;
    kernel.close(fd);
    error = explain(device, "claim the port", failed);
    return missing_port(failed) ? OpenResult::no_port : OpenResult::error;
  }
  unsigned char status = 0;
  if (kernel.ioctl(fd, PPRSTATUS, &status) != 0) {
    error = device + ": cannot read the status register: " + std::strerror(errno);
    kernel.ioctl(fd, PPRELEASE, nullptr);
    kernel.close(fd);
    return OpenResult::error;
  }
  const int ports = count_parports(kernel);
  // The port just opened counts as one even when /proc lists none.
  info.ports = ports > 0 ? ports : 1;
  info.lpt1_base = parport_base(device, kernel);
  // From here the source owns the descriptor and the claim; each failure above has closed the
  // descriptor itself.
  source =
      std::make_unique<ParportSource>(kernel, clock, device, fd, (status & kSelect) != 0 ? 1 : 0);
  return OpenResult::ok;
}

}  // namespace lines
