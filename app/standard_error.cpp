#include "app/standard_error.h"

#include <cstdio>

#include "app/screen.h"
#include "app/settings.h"

namespace app {

void report(const std::string& line) {
  // After the text shown before it, where the screen holds some (a replay's blocks): the two
  // may share a terminal or a file.
  write_held_screen();
  std::fprintf(stderr, "qx_read: %s\n", printable_line(line).c_str());
}

}  // namespace app
