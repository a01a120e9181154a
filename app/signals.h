// The signals that end qx_read: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), SIGTERM, and SIGHUP (the
// terminal closed, an SSH session dropped); and SIGPIPE and SIGXFSZ, which end nothing.
//
// The handlers are installed before the terminal is put in its receiving mode and stay until
// after it is put back, so a signal at any moment leaves the terminal as it was. While a PC
// receives (from reception_begins(), before its line is connected, to target(nullptr)), the
// first signal ends reception through the program's own shutdown, which writes the text, and
// a read that blocks on a recording gives up. Another
// signal within `same_request_ns` of the first is the same request (timeout(1), for one,
// signals the process and then its group), also while the process ends: after a stop the
// handlers stay. One after that, or one outside reception, ends the
// process at once: the text the program holds is written to its file in the program's own
// lines, the terminal is put back and the signal ends the process (closing its devices
// releases a claimed port). Only async-signal-safe calls are made on that way out.
//
// A console that cannot be written (standard output a pipe whose reader has gone) is not an
// end: SIGPIPE is ignored, the write fails and the program goes on. Nor is a file that grows
// past the size limit (ulimit -f): SIGXFSZ is ignored, and the write fails as any other
// write to that file does. And while the handlers are installed, an exception that nothing
// can catch (an allocation that failed in a destructor or another thread) ends the process as
// the program's own memory failure does, the text written to its file, the terminal put
// back, status 4. Under nohup(1), which
// ignores SIGHUP, SIGHUP stays ignored.
#pragma once

#include <signal.h>

#include <cstdint>

namespace pc {
class Pc;
struct DosHoldings;
}  // namespace pc

namespace app {

constexpr std::int64_t kSameRequestNs = 2'000'000'000;

// ESC typed during a replay (from the thread that watches the keyboard): SIGINT raised, so
// that it ends reception as Ctrl-C does, also while a read of the recording waits on a pipe;
// reception's end is then told as ESC's, not a signal's (stopped_by_escape()).
void stop_by_escape();
bool stopped_by_escape();

class StopSignals {
 public:
  explicit StopSignals(std::int64_t same_request_ns = kSameRequestNs);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From here a stop signal ends reception, not the process: one that comes before the PC is
  // the target (while its line is connected and waits for its first change) asks the line
  // to give up that wait and is the PC's break once it is. Until target(nullptr).
  void reception_begins();
  // The PC whose reception a signal ends (null: none, and reception is over).
  void target(pc::Pc* pc);
  // The program's text buffer and output file as its DOS services hold them (not owned;
  // null: none), for the way out at once.
  void keep_text(const pc::DosHoldings* holdings);

  static constexpr int kHandled = 6;  // the signals handled

 private:
  struct sigaction m_old[kHandled] {};
};

}  // namespace app
