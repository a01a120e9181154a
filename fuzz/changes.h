// What every reading of a recording holds, change by change.
#pragma once

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "lines/line_source.h"

namespace qx_fuzz {

// `event`, the next change after `changes`, is a level and comes in time order; it is then
// added to them.
inline void take_change(std::vector<lines::LineEvent>& changes, const lines::LineEvent& event) {
  check(event.level <= 1, "level " + std::to_string(event.level));
  if (!changes.empty() && event.time < changes.back().time) {
    fail("a change at " + std::to_string(event.time) + " after one at " +
         std::to_string(changes.back().time));
  }
  changes.push_back(event);
}

}  // namespace qx_fuzz
