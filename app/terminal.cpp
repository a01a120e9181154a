#include "app/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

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

}  // namespace

bool TerminalKeyboard::start() {
  if (m_started || !is_terminal()) return true;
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
  if (m_waiting == kNone) m_waiting = take();
  return m_waiting >= 0;
}

int TerminalKeyboard::read_byte() {
  const int key = m_waiting != kNone ? m_waiting : take();
  m_waiting = key == kEnd ? kEnd : kNone;
  return key;
}

int TerminalKeyboard::look() {
  constexpr std::uint64_t kLookEveryNs = 1'000'000;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                           static_cast<std::uint64_t>(now.tv_nsec);
  if (m_waiting == kNone && m_found_nothing_at != 0 && ns - m_found_nothing_at < kLookEveryNs) {
    return kNone;
  }
  const int key = read_byte();
  m_found_nothing_at = key == kNone ? ns : 0;
  return key;
}

int TerminalKeyboard::take() {
  if (m_ended) return kEnd;
  pollfd ready{m_fd, POLLIN, 0};
  const int polled = poll(&ready, 1, 0);
  if (polled <= 0) return kNone;
  if ((ready.revents & POLLNVAL) != 0) {
    m_ended = true;
    return kEnd;
  }
  unsigned char byte = 0;
  const ssize_t got = ::read(m_fd, &byte, 1);
  if (got == 1) return byte;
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
  constexpr int kEsc = 27;
  bool asked = false;
  for (;;) {
    pollfd ready[2] = {{m_wake[0], POLLIN, 0}, {m_keyboard.fd(), POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[0].revents != 0) return;
    if (ready[1].revents == 0) continue;
    // Everything typed is taken; the end of the input ends the watch.
    for (int key = m_keyboard.read_byte(); key != TerminalKeyboard::kNone;
         key = m_keyboard.read_byte()) {
      if (key == TerminalKeyboard::kEnd) return;
      if (key == kEsc && !asked) {
        asked = true;
        ::kill(::getpid(), SIGINT);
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
