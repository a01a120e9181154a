// A stop asked for from outside the run (a signal): a source whose read blocks (a recording
// from a FIFO or pipe that stalls) gives up when a signal interrupts the read then, and the
// line ends where it is.
#pragma once

#include <csignal>

namespace lines {

inline volatile std::sig_atomic_t g_stop_requested = 0;

// Async-signal-safe.
inline void request_stop() {
  g_stop_requested = 1;
}
inline bool stop_requested() {
  return g_stop_requested != 0;
}
inline void clear_stop_request() {
  g_stop_requested = 0;
}

}  // namespace lines
