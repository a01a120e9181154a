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
//
// A terminal sends the keys a PC's BIOS gives as a scan code (the arrows, the F-keys, Home) and
// Alt with a key as escape sequences, which begin with ESC (27): Up is ESC [ A. On a terminal
// such a sequence is read whole and dropped, as those keys would not reach the program's ESC
// test on a PC; ESC itself is a lone 27, after which nothing comes within kEscapeWaitMs
// (terminals send a sequence's bytes at once, within a few milliseconds even over a network).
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
  // How long after an ESC a terminal's next byte belongs to the same key.
  static constexpr int kEscapeWaitMs = 50;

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
  // The waiting key's byte, kNone when no key is waiting, kEnd after the end. Never waits: an
  // ESC just read is told once kEscapeWaitMs have passed without a byte after it.
  int read_byte();
  // How long until a key read already can be told (an ESC that may begin a sequence), in
  // milliseconds; -1 when there is none.
  int pending_ms() const;
  // read_byte for a caller that asks again and again (a live PC's key feed, which looks once
  // a millisecond of its clock, and many times at once as its clock catches up with its line):
  // after a look that found nothing, the next within a millisecond of the host's finds nothing
  // without asking the system.
  int look();
  // The input has ended (read_byte has given kEnd).
  bool ended() const { return m_ended; }
  const std::string& error() const { return m_error; }

 private:
  // Where the bytes after an ESC are, in the sequence they belong to.
  enum class Sequence : std::uint8_t {
    none,       // no ESC read
    escape,     // an ESC: lone unless a byte follows in time
    prefix,     // ESC ESC: a sequence's ESC after Alt's (rxvt's Alt+Up)
    csi,        // ESC [: parameters up to a final byte
    linux_key,  // ESC [ [: the Linux console's F1 to F5, one letter more
    one_more,   // ESC O (SS3): one byte more
    utf8,       // Alt with a key that sends a UTF-8 character: its continuation bytes
  };
  // What a byte read within a sequence does to it.
  enum class Step : std::uint8_t { more, done, apart };  // apart: a key of its own after it
  // The next byte: a terminal's are read as many as have come at a time, so that the bytes
  // of one key are taken together however late they are looked at.
  int take();
  bool buffered() const { return m_at < m_count; }
  // The next key with escape sequences dropped (a terminal's).
  int take_key();
  Step step(int byte);

  int m_fd;
  bool m_started = false;
  bool m_ended = false;
  bool m_sequences = false;  // a terminal's bytes: escape sequences are keys of their own
  int m_waiting = kNone;
  std::int64_t m_found_nothing_ns = -1;  // when a look last found nothing, CLOCK_MONOTONIC
  Sequence m_sequence = Sequence::none;
  int m_utf8_left = 0;
  std::int64_t m_last_byte_ns = 0;  // of the sequence being read
  unsigned char m_buffer[64] = {};
  std::size_t m_at = 0;
  std::size_t m_count = 0;
  termios m_saved{};
  std::string m_error;
};

// While a replay runs on a terminal: a thread of its own reads what is typed and drops it,
// for a key typed then is no part of the emulated run, but on ESC raises SIGINT in the
// process (stop_by_escape), so that ESC ends reception just as Ctrl-C does, also while a read
// of the recording waits on a pipe, and the end is told as ESC's. Only the first ESC acts (a
// lone one: keys that send escape sequences are dropped whole). The keyboard must be started, and
// is read by nothing else until stop().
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
