// A stop asked for from outside the run (a signal): a source whose read blocks (a recording
// from a FIFO or pipe that stalls) gives up when a signal interrupts the read then, and the
// line ends where it is.
#pragma once

#include <csignal>

namespace lines {

inline volatile std::sig_atomic_t g_stop_requested = 0;
// Where the stop is asked for: this copy's flag, or, in a module the program has loaded (the
// sigrok family's), the program's, which share_stop_request() hands it.
inline volatile std::sig_atomic_t* g_stop_flag = &g_stop_requested;

// Async-signal-safe.
inline void request_stop() {
  *g_stop_flag = 1;
}
inline bool stop_requested() {
  return *g_stop_flag != 0;
}
inline void clear_stop_request() {
  *g_stop_flag = 0;
}
// The flag this copy of the lines asks, as the program's own (for a module it loads).
inline volatile std::sig_atomic_t* stop_request_flag() {
  return g_stop_flag;
}
inline void share_stop_request(volatile std::sig_atomic_t* flag) {
  g_stop_flag = flag;
}

}  // namespace lines
