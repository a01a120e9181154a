// Before a line's source waits for its input (a FIFO or a pipe that has nothing for it yet):
// what the run holds to show goes out first (the Linux program's screen, which a replay writes
// in blocks), so that a replay that waits shows all it has. Set by the program; none: nothing.
#pragma once

namespace lines {

inline void (*g_before_waiting)() = nullptr;

inline void before_waiting() {
  if (g_before_waiting != nullptr) g_before_waiting();
}
inline void call_before_waiting(void (*hook)()) {
  g_before_waiting = hook;
}

}  // namespace lines
