// Ctrl-C and SIGTERM while qx_read runs.
//
// The handlers are installed before the terminal is put in its receiving mode and stay until
// after it is put back, so a signal at any moment leaves the terminal as it was. While a PC
// receives (it is the target), the first signal ends reception through the program's own
// shutdown, which writes the text; a second one, or one outside reception, puts the terminal
// back and ends the process at once (closing its devices releases a claimed port).
#pragma once

#include <signal.h>

namespace pc {
class Pc;
}

namespace app {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The PC whose reception a signal ends (null: none).
  void target(pc::Pc* pc);

 private:
  struct sigaction m_old_int {};
  struct sigaction m_old_term {};
};

}  // namespace app
