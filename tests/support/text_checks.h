// What a one-line message must not hold, for the tests of error lines.
#pragma once

#include <string>

namespace qx_test {

// Whether `text` has a control code (C0 or DEL) that a terminal would act on.
inline bool has_control(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace qx_test
