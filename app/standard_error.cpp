#include "app/standard_error.h"

#include <cstdio>

#include "app/settings.h"

namespace app {

void report(const std::string& line) {
  std::fprintf(stderr, "qx_read: %s\n", printable_line(line).c_str());
}

}  // namespace app
