#include "app/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/signals.h"
#include "lines/signal_free_thread.h"

namespace app {
namespace {

// The terminal to put back from a signal handler: set before the mode is changed, cleared
// after it is put back. Only plain words, so a handler may read them at any moment.
volatile sig_atomic_t g_armed = 0;
int g_fd = -1;
termios g_saved{};
// The screen's restore: its bytes are complete whenever g_screen_bytes is not 0.
volatile sig_atomic_t g_screen_bytes = 0;
int g_screen_fd = -1;
char g_screen[kScreenRestoreBytes];

constexpr int kEsc = 27;
constexpr std::int64_t kEscapeWaitNs = std::int64_t{TerminalKeyboard::kEscapeWaitMs} * 1'000'000;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

bool TerminalKeyboard::start() {
  if (m_started || !is_terminal()) return true;
  m_sequences = true;
  if (g_armed) {
    m_error = "another keyboard has the terminal";
    return false;
  }
  if (tcgetattr(m_fd, &m_saved) != 0) {
    m_error = std::string("cannot read the terminal's mode: ") + std::strerror(errno);
    return false;
  }
  g_fd = m_fd;
  g_saved = m_saved;
  g_armed = 1;
  termios raw = m_saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  // Ctrl-C ends reception through the program's shutdown: what it has shown by then stays
  // on the screen (the terminal would drop its output queue), and what was typed is dropped
  // when the terminal is put back.
  raw.c_lflag |= NOFLSH;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(m_fd, TCSANOW, &raw) != 0) {
    m_error = std::string("cannot set the terminal's mode: ") + std::strerror(errno);
    g_armed = 0;
    return false;
  }
  m_started = true;
  return true;
}

void TerminalKeyboard::restore() {
  if (!m_started) return;
  // What was typed and not read is dropped, not left for the shell.
  tcsetattr(m_fd, TCSAFLUSH, &m_saved);
  g_armed = 0;
  m_started = false;
}

bool TerminalKeyboard::is_terminal() const {
  return isatty(m_fd) == 1;
}

bool TerminalKeyboard::in_foreground() const {
  const pid_t group = tcgetpgrp(m_fd);
  return group != -1 && group == getpgrp();
}

bool TerminalKeyboard::key_waiting() {
  if (m_waiting == kNone) m_waiting = take_key();
  return m_waiting >= 0;
}

int TerminalKeyboard::read_byte() {
  const int key = m_waiting != kNone ? m_waiting : take_key();
  m_waiting = key == kEnd ? kEnd : kNone;
  return key;
}

int TerminalKeyboard::look() {
  constexpr std::int64_t kLookEveryNs = 1'000'000;
  const std::int64_t now = monotonic_ns();
  // (Not while a sequence waits to be told, nor with bytes read and not yet taken.)
  if (m_waiting == kNone && m_sequence == Sequence::none && !buffered() &&
      m_found_nothing_ns >= 0 && now - m_found_nothing_ns < kLookEveryNs) {
    return kNone;
  }
  const int key = read_byte();
  m_found_nothing_ns = key == kNone ? now : -1;
  return key;
}

int TerminalKeyboard::pending_ms() const {
  if (m_sequence == Sequence::none) return -1;
  const std::int64_t left = m_last_byte_ns + kEscapeWaitNs - monotonic_ns();
  return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

int TerminalKeyboard::take_key() {
  for (;;) {
    if (m_sequence == Sequence::none) {
      const int byte = take();
      if (byte != kEsc || !m_sequences) return byte;
      m_sequence = Sequence::escape;
      m_last_byte_ns = monotonic_ns();
      continue;
    }
    // Nothing more in time: an ESC alone is ESC (so are two, pressed at once); a sequence cut
    // short is dropped.
    if (!buffered() && monotonic_ns() - m_last_byte_ns >= kEscapeWaitNs) {
      const bool lone = m_sequence == Sequence::escape || m_sequence == Sequence::prefix;
      m_sequence = Sequence::none;
      if (lone) return kEsc;
      continue;
    }
    const int byte = take();
    if (byte == kNone) return kNone;
    if (byte == kEnd) {
      const bool lone = m_sequence == Sequence::escape || m_sequence == Sequence::prefix;
      m_sequence = Sequence::none;
      return lone ? kEsc : kEnd;
    }
    m_last_byte_ns = monotonic_ns();
    switch (step(byte)) {
      case Step::more:
        break;
      case Step::done:
        m_sequence = Sequence::none;
        break;
      case Step::apart:
        m_sequence = byte == kEsc ? Sequence::escape : Sequence::none;
        if (byte != kEsc) return byte;
        break;
    }
  }
}

TerminalKeyboard::Step TerminalKeyboard::step(int byte) {
  switch (m_sequence) {
    case Sequence::none:
      return Step::apart;
    case Sequence::escape:
    case Sequence::prefix:
      if (byte == '[') {
        m_sequence = Sequence::csi;
      } else if (byte == 'O') {
        m_sequence = Sequence::one_more;
      } else if (m_sequence == Sequence::prefix) {
        return Step::apart;  // ESC ESC was Alt+ESC, or ESC pressed twice
      } else if (byte == kEsc) {
        m_sequence = Sequence::prefix;
      } else if (byte >= 0xc2 && byte <= 0xf4) {
        m_sequence = Sequence::utf8;
        m_utf8_left = byte >= 0xf0 ? 3 : (byte >= 0xe0 ? 2 : 1);
      } else {
        return Step::done;  // Alt with a key of one byte
      }
      return Step::more;
    case Sequence::csi:
      if (byte == '[') {
        m_sequence = Sequence::linux_key;
        return Step::more;
      }
      // Parameters and intermediates (0x20..0x3F) up to a final byte (0x40..0x7E); any
      // other byte is a key of its own.
      if (byte >= 0x20 && byte <= 0x3f) return Step::more;
      return byte >= 0x40 && byte <= 0x7e ? Step::done : Step::apart;
    case Sequence::linux_key:
    case Sequence::one_more:
      return Step::done;
    case Sequence::utf8:
      if ((byte & 0xc0) != 0x80) return Step::apart;
      return --m_utf8_left == 0 ? Step::done : Step::more;
  }
  return Step::apart;
}

int TerminalKeyboard::take() {
  if (buffered()) return m_buffer[m_at++];
  if (m_ended) return kEnd;
  pollfd ready{m_fd, POLLIN, 0};
  const int polled = poll(&ready, 1, 0);
  if (polled <= 0) return kNone;
  if ((ready.revents & POLLNVAL) != 0) {
    m_ended = true;
    return kEnd;
  }
  // (Another input is read a byte at a time: what follows the keys stays for whoever reads it
  // next.)
  const ssize_t got = ::read(m_fd, m_buffer, m_sequences ? sizeof m_buffer : 1);
  if (got > 0) {
    m_at = 1;
    m_count = static_cast<std::size_t>(got);
    return m_buffer[0];
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return kNone;
  m_ended = true;  // the end of a pipe or file, or a terminal hung up
  return kEnd;
}

bool EscapeWatch::start() {
  if (m_thread.joinable()) return true;
  if (::pipe2(m_wake, O_CLOEXEC) != 0) {
    m_error = std::string("cannot watch the terminal: ") + std::strerror(errno);
    return false;
  }
  try {
    m_thread = lines::signal_free_thread(&EscapeWatch::watch, this);
  } catch (const std::system_error& failure) {
    m_error = std::string("cannot watch the terminal: ") + failure.what();
    stop();
    return false;
  }
  return true;
}

void EscapeWatch::stop() {
  if (m_thread.joinable()) {
    const char stop = 0;
    while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void EscapeWatch::watch() {
  bool asked = false;
  for (;;) {
    pollfd ready[2] = {{m_wake[0], POLLIN, 0}, {m_keyboard.fd(), POLLIN, 0}};
    // (An ESC just read is told once nothing has followed it in time.)
    if (::poll(ready, 2, m_keyboard.pending_ms()) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[0].revents != 0) return;
    if (ready[1].revents == 0 && m_keyboard.pending_ms() < 0) continue;
    // Everything typed is taken; the end of the input ends the watch.
    for (int key = m_keyboard.read_byte(); key != TerminalKeyboard::kNone;
         key = m_keyboard.read_byte()) {
      if (key == TerminalKeyboard::kEnd) return;
      if (key == kEsc && !asked) {
        asked = true;
        stop_by_escape();
      }
    }
  }
}

void restore_terminal_from_signal() {
  const int saved_errno = errno;
  if (const sig_atomic_t count = g_screen_bytes; count > 0) {
    g_screen_bytes = 0;
    // A display only: what cannot be written is not retried.
    [[maybe_unused]] const ssize_t written =
        ::write(g_screen_fd, g_screen, static_cast<std::size_t>(count));
  }
  if (g_armed) {
    tcsetattr(g_fd, TCSAFLUSH, &g_saved);
    g_armed = 0;
  }
  errno = saved_errno;
}

void keep_screen_restore(int fd, std::string_view bytes) {
  g_screen_bytes = 0;
  if (bytes.empty() || bytes.size() > kScreenRestoreBytes) return;
  g_screen_fd = fd;
  std::memcpy(g_screen, bytes.data(), bytes.size());
  g_screen_bytes = static_cast<sig_atomic_t>(bytes.size());
}

}  // namespace app
