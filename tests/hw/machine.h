// The hardware routines run on an emulated PC that the test owns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "decode/decode.h"
#include "hw/dos.h"
#include "hw/qx_tmr.h"
#include "pc/memory.h"
#include "pc/pc.h"
#include "pc/port_log.h"
#include "pc/units.h"
#include "tests/support/pc_names.h"

namespace qx_test {

constexpr pc::Units kUs = pc::kUnitsPerMicrosecond;
using pc::kFastPeriod;
using pc::kLpt;
using pc::kStatusPort;

// The number of interrupts due by `reading` from a counter loaded at `h`: h + k * period for
// k = 1, 2, ...
inline pc::Units due_by(pc::Units reading, pc::Units h, pc::Units period) {
  return reading < h ? 0 : (reading - h) / period;
}

class Machine : public testing::Test {
 protected:
  explicit Machine(pc::PcConfig config = {}) : pc(config) {}
  void SetUp() override {
    pc::install_pc(&pc);
    OLD_08H = FarPtr{0, 0};
    ADRES_CNT = FarPtr{0, 0};
    deltaT = 2e-5f;
  }
  void TearDown() override {
    log.reset();
    deltaT = 2e-5f;
    pc::install_pc(nullptr);
  }

  // Point the tick handler at `counter`, as the driver does.
  void count_into(volatile std::uint16_t& counter) {
    const FarPtr address = far_address(&counter);
    SET_VARS(address.segment, address.offset);
  }
  void read_until(pc::Units time) {
    while (pc.now() < time) inportb(kStatusPort);
  }
  // The port accesses from now on.
  void log_ports() { log.emplace(pc); }
  std::uint32_t bios_ticks() const {
    return pc.peek(pc::kBdaSegment, pc::kBdaTimerTicks) |
           static_cast<std::uint32_t>(pc.peek(pc::kBdaSegment, pc::kBdaTimerTicks + 2)) << 16;
  }
  std::vector<pc::PortAccess> writes_to(std::uint16_t low, std::uint16_t high) const {
    std::vector<pc::PortAccess> found;
    for (const pc::PortAccess& access : log->accesses()) {
      if (access.write && access.port >= low && access.port <= high) found.push_back(access);
    }
    return found;
  }

  pc::Pc pc;
  std::optional<pc::PortLog> log;
};

}  // namespace qx_test
