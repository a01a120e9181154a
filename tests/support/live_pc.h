// A PC on a host clock that the test moves, with a live line and typed keys that the test
// feeds: the fixture of the tests of live capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "lines/host_clock.h"
#include "lines/line_source.h"
#include "pc/pc.h"
#include "tests/support/pc_names.h"

namespace pc {

using lines::HostClock;

constexpr std::uint64_t kOriginNs = 5'000'000'000;  // the host clock when the PC starts on it

class FakeClock final : public HostClock {
 public:
  std::uint64_t monotonic_ns() override { return ns; }
  std::uint64_t ns = kOriginNs;
};

// A live line whose changes appear when the test publishes them.
class FakeLiveLine final : public LineSource {
 public:
  TimeBase time_base() const override { return TimeBase{1, 1'000'000'000}; }
  lines::LineTiming timing() const override { return lines::LineTiming::host_clock; }
  LineStatus next(LineEvent& event) override {
    ++asked;
    if (changes.empty()) return LineStatus::pending;
    event = changes.front();
    changes.pop_front();
    return LineStatus::change;
  }
  const std::string& error() const override { return m_error; }
  std::deque<LineEvent> changes;
  int asked = 0;

 private:
  std::string m_error;
};

class FakeKeys final : public KeyInput {
 public:
  int read_byte() override {
    if (bytes.empty()) return kNone;
    const int byte = bytes.front();
    bytes.pop_front();
    return byte;
  }
  std::deque<int> bytes;
};

class Watcher final : public LineWatcher {
 public:
  void changed(Units at, std::uint8_t level) override { seen.push_back({at, level}); }
  struct Change {
    Units at;
    std::uint8_t level;
    bool operator==(const Change&) const = default;
  };
  std::vector<Change> seen;
};

inline std::uint8_t pin13(std::uint8_t status) {
  return (status >> 4) & 1;
}

class LivePcTest : public testing::Test {
 protected:
  void SetUp() override {
    install_pc(&pc);
    s_calls.clear();
    pc.run_on_host_clock(clock);
    pc.connect_line(&line);
    pc.set_vector(0x08, pc.routine_address(&counting_routine));
  }
  void TearDown() override { install_pc(nullptr); }

  static void counting_routine() {
    s_calls.push_back(current_pc().now());
    current_pc().out(Port::pic_command, Pic8259::kNonSpecificEoi);
  }
  // Counter 0 to mode 3 with `divisor`, all at the clock's present reading.
  void program_timer(std::uint16_t divisor) {
    pc.out(Port::pit_control, 0x36);
    pc.out(Port::pit_counter0, static_cast<std::uint8_t>(divisor));
    pc.out(Port::pit_counter0, static_cast<std::uint8_t>(divisor >> 8));
  }
  std::uint8_t read_at(std::uint64_t ns_after_origin) {
    clock.ns = kOriginNs + ns_after_origin;
    return pin13(pc.in(kStatusPort));
  }

  FakeClock clock;
  FakeLiveLine line;
  Pc pc;
  static inline std::vector<Units> s_calls;
};

}  // namespace pc
