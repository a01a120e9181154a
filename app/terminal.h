// The keyboard of live capture: the terminal the program runs in, or whatever standard
// input holds.
//
// On a terminal, keys come one at a time as they are pressed, unechoed: while receiving, the
// terminal is put in non-canonical, no-echo mode (Ctrl-C still interrupts, without dropping
// what the screen has still to show; Enter gives 13 as on a PC). restore() puts the terminal back
// and drops what was typed and not read, so that nothing reaches the shell afterwards; the
// destructor does too, and a signal handler that ends the program at once calls
// restore_terminal_from_signal(). When standard input is not a terminal (a pipe, a file), its bytes
// are the keys, and its end means no more keys.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace app {

class TerminalKeyboard {
 public:
  static constexpr int kNone = -1;  // no key waiting now
  static constexpr int kEnd = -2;   // no more keys: the input has ended

  explicit TerminalKeyboard(int fd = 0) : m_fd(fd) {}
  ~TerminalKeyboard() { restore(); }
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // Sets a terminal's mode (another input is read as it is). False with error() set when the
  // terminal cannot be set, or another keyboard has a terminal set already.
  bool start();
  // Puts the terminal back as start() found it. Harmless when there is nothing to put back.
  void restore();

  bool is_terminal() const;
  int fd() const { return m_fd; }
  // Is the terminal this process's own now, not a background job's (whose change of the
  // terminal's mode would stop it)?
  bool in_foreground() const;
  // Is a key waiting (it stays waiting until read_byte)? Never waits.
  bool key_waiting();
  // The waiting key's byte, kNone when no key is waiting, kEnd after the end. Never waits.
  int read_byte();
  // The same for a caller that asks again and again (a live PC's key feed, which looks once a
  // millisecond of its clock, and many times at once as its clock catches up with its line):
  // after a look that found nothing, the next within a millisecond of the host's finds nothing
  // without asking the system.
  int look();
  // The input has ended (read_byte has given kEnd).
  bool ended() const { return m_ended; }
  const std::string& error() const { return m_error; }

 private:
  int take();

  int m_fd;
  bool m_started = false;
  bool m_ended = false;
  int m_waiting = kNone;
  std::uint64_t m_found_nothing_at = 0;  // CLOCK_MONOTONIC ns, 0: never
  termios m_saved{};
  std::string m_error;
};

// While a replay runs on a terminal: a thread of its own reads what is typed and drops it,
// for a key typed then is no part of the emulated run, but on ESC raises SIGINT in the
// process, so that ESC ends reception just as Ctrl-C does, also while a read of the recording
// waits on a pipe. Only the first ESC acts. The keyboard must be started, and is read by
// nothing else until stop().
class EscapeWatch {
 public:
  explicit EscapeWatch(TerminalKeyboard& keyboard) : m_keyboard(keyboard) {}
  ~EscapeWatch() { stop(); }
  EscapeWatch(const EscapeWatch&) = delete;
  EscapeWatch& operator=(const EscapeWatch&) = delete;

  // False with error() set when the thread cannot be started.
  bool start();
  // Stops the thread and waits for it. Harmless when it was not started.
  void stop();
  const std::string& error() const { return m_error; }

 private:
  void watch();

  TerminalKeyboard& m_keyboard;
  int m_wake[2] = {-1, -1};  // written to stop the thread
  std::thread m_thread;
  std::string m_error;
};

// Puts back the terminal that a started keyboard changed, and writes the bytes that put the
// screen back (kept_screen_restore). Async-signal-safe: for a handler of a signal that ends
// the program without its normal way out.
void restore_terminal_from_signal();

// Bytes that put the screen on `fd` back as it was (a display that changed its scrolling
// region), for restore_terminal_from_signal; at most kScreenRestoreBytes. Empty: none.
constexpr std::size_t kScreenRestoreBytes = 64;
void keep_screen_restore(int fd, std::string_view bytes);

}  // namespace app
