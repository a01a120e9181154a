// Emulated time, exact.
//
// Time is an integer count of units of 1/59 659 000 000 s: the least common unit of the
// microsecond (one port access) and of the 8253's input clock period (1/1 193 180 s). So
// every port access time and every timer interrupt time is a whole number of units, and a
// 24-hour run (about 5.2e15 units) is as exact as its first second.
//
// The clock's range ends at kClockEnd, 150 000 000 s (about 4.75 years), well inside 64
// bits: a line's change or end past it is refused, so that nothing the PC adds to a time in
// range (a key's delay, a jump, an access) can overflow.
#pragma once

#include <cstdint>

namespace pc {

using Units = std::int64_t;

constexpr Units kUnitsPerSecond = 59'659'000'000;
constexpr Units kUnitsPerMicrosecond = kUnitsPerSecond / 1'000'000;  // 59 659
constexpr std::int64_t kPitInputHz = 1'193'180;
constexpr Units kUnitsPerPitClock = kUnitsPerSecond / kPitInputHz;  // 50 000
constexpr Units kNever = INT64_MAX;
constexpr std::int64_t kClockEndSeconds = 150'000'000;
constexpr Units kClockEnd = kClockEndSeconds * kUnitsPerSecond;

static_assert(kUnitsPerMicrosecond * 1'000'000 == kUnitsPerSecond);
static_assert(kUnitsPerPitClock * kPitInputHz == kUnitsPerSecond);
static_assert(kNever - kClockEnd > 1'000'000 * kUnitsPerSecond, "room to add to a time in range");

constexpr Units microseconds(std::int64_t us) {
  return us * kUnitsPerMicrosecond;
}
constexpr Units seconds(std::int64_t s) {
  return s * kUnitsPerSecond;
}

// The emulated time one I/O port access takes.
constexpr Units kPortAccessTime = microseconds(1);

}  // namespace pc
