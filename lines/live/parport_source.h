// Pin 13 of a real parallel port, through the kernel's ppdev interface (/dev/parportN).
//
// The port is claimed when it is opened and released when the source goes (on every way
// out: a failure after the claim releases it too; if the process dies, closing the device
// releases it). Each next() reads the status register once: bit 4 follows pin 13 (Select)
// without inversion; a level that differs from the last one is a change stamped with the
// host clock's time of the read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/host_clock.h"
#include "lines/line_source.h"

namespace lines {

// What the kernel answers, as the system calls answer: -1 (or false) with errno set on
// failure. Tests stand in for the kernel here.
class ParportKernel {
 public:
  virtual ~ParportKernel() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int close(int fd) = 0;
  // The text of a small file, such as a /proc entry.
  virtual bool read_file(const std::string& path, std::string& text) = 0;
  // The names in a directory (without "." and "..").
  virtual bool list_directory(const std::string& path, std::vector<std::string>& names) = 0;
};

// The machine's real kernel.
ParportKernel& linux_parport_kernel();

// What the BIOS of the PC should show: the number of printer ports in the equipment word
// (1..3 once a port has opened) and LPT1's base address for 0040:0008.
struct ParportInfo {
  int ports = 0;
  std::uint16_t lpt1_base = 0;
};

enum class OpenResult {
  ok,       // `source` and `info` are set
  no_port,  // there is no such port: the PC has no printer port (`error` says why)
  error,    // the port is there but cannot be used: `error` is one line saying what to do
};

constexpr const char* kDefaultParport = "/dev/parport0";
// The LPT1 address given when the kernel shows none that a PC could have (16 bits, not 0).
constexpr std::uint16_t kDefaultLptBase = 0x378;

// Changes are stamped with `clock`'s reading when the read found them.
OpenResult open_parport(const std::string& device, ParportKernel& kernel, HostClock& clock,
                        std::unique_ptr<LineSource>& source, ParportInfo& info, std::string& error);

// The parallel ports the kernel has (the parportN entries of /proc/sys/dev/parport), at
// most 3, as the equipment word holds.
int count_parports(ParportKernel& kernel);
// The first number of /proc/sys/dev/parport/parportN/base-addr for the port of `device`
// (/dev/parportN); kDefaultLptBase when there is none or it does not fit a PC's I/O space.
std::uint16_t parport_base(const std::string& device, ParportKernel& kernel);

}  // namespace lines
