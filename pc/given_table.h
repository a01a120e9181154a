// A key table the PC holds for the program in place of its built-in codes (hw/dos.h's
// given_key_count and the calls after it): on Linux, the table file QX_TABLE names.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

struct GivenKey {
  std::uint8_t view = 0;        // the byte shown
  std::vector<double> seconds;  // the runs, low first; at most 10
};

struct GivenTable {
  std::vector<GivenKey> keys;  // in the order of matching; at most 30
  double window_low = 0.8;
  double window_high = 1.1;
};

}  // namespace pc
