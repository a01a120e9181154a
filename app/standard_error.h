// Standard error as one of the run's outputs: each notice one line, "qx_read: " before it,
// with whatever it quotes unable to act on the terminal.
#pragma once

#include <string>

#include "app/output.h"

namespace app {

// The line as standard error shows it.
void report(const std::string& line);

class StandardError final : public Output {
 public:
  void notice(const std::string& line) override { report(line); }
};

}  // namespace app
