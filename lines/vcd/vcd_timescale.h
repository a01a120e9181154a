// The time units a VCD's $timescale may name, with how many of each make a second.
#pragma once

#include <cstdint>
#include <utility>

namespace lines {

inline constexpr std::pair<const char*, std::uint64_t> kVcdUnits[] = {
    {"s", 1},
    {"ms", 1'000},
    {"us", 1'000'000},
    {"ns", 1'000'000'000},
    {"ps", 1'000'000'000'000},
    {"fs", 1'000'000'000'000'000},
};

}  // namespace lines
