// The sigrok family's module: what qx_read loads when a run asks for a session, a logic
// analyzer or a session's recording (lines/sigrok/sigrok_family.h).
#include "lines/sigrok/sigrok_family.h"
#include "lines/stop_request.h"

// The program's stop flag is the module's from here on: a signal that stops the program's own
// line sources stops the module's too.
extern "C" [[gnu::visibility("default")]] const lines::SigrokFamily* qx_sigrok_family(
    volatile std::sig_atomic_t* stop) {
  lines::share_stop_request(stop);
  return &lines::sigrok_family_here();
}
