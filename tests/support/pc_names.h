// The names the PC's tests share: the line sources' types, and the first parallel port.
#pragma once

#include <cstdint>

#include "lines/line_source.h"
#include "pc/io_map.h"
#include "pc/units.h"

namespace pc {

using lines::LineEvent;
using lines::LineSource;
using lines::LineStatus;
using lines::TimeBase;

constexpr std::uint16_t kLpt = port(Port::lpt1_base_default);
constexpr std::uint16_t kStatusPort = lpt_status_port(kLpt);
constexpr Units kFastPeriod = 23 * kUnitsPerPitClock;  // the program's tick: 19.28 us

}  // namespace pc
