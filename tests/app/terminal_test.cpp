#include "app/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "tests/support/pseudo_terminal.h"

namespace app {
namespace {

TEST_F(PseudoTerminal, StartSetsNonCanonicalNoEchoKeepingCtrlCAndRestorePutsItBack) {
  TerminalKeyboard keyboard(m_terminal);
  EXPECT_TRUE(keyboard.is_terminal());
  ASSERT_TRUE(keyboard.start()) << keyboard.error();
  const termios raw = mode();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);
  EXPECT_NE(raw.c_lflag & NOFLSH, 0u);  // Ctrl-C leaves the screen's output to come
  // With ICRNL off, Enter arrives as 13 instead of being turned into 10.
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  keyboard.restore();
  expect_cooked();
  // A second restore finds nothing to undo and must leave the mode as it is.
  keyboard.restore();
  expect_cooked();
}

TEST_F(PseudoTerminal, TheKeyboardGoingAwayPutsTheTerminalBack) {
  {
    TerminalKeyboard keyboard(m_terminal);
    ASSERT_TRUE(keyboard.start());
    EXPECT_EQ(mode().c_lflag & ICANON, 0u);
  }
  expect_cooked();
}

void restore_on_signal(int) {
  restore_terminal_from_signal();
}

TEST_F(PseudoTerminal, ASignalHandlerPutsTheTerminalBack) {
  TerminalKeyboard keyboard(m_terminal);
  ASSERT_TRUE(keyboard.start());
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = restore_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &old);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &old, nullptr);
  expect_cooked();
  // Nothing is left to put back; a second keyboard may take the terminal.
  restore_terminal_from_signal();
  expect_cooked();
  keyboard.restore();
  TerminalKeyboard next(m_terminal);
  EXPECT_TRUE(next.start()) << next.error();
}

TEST_F(PseudoTerminal, KeysArriveOneByOneWithoutEnterAndNeverWait) {
  TerminalKeyboard keyboard(m_terminal);
  ASSERT_TRUE(keyboard.start());
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
  type("a");
  EXPECT_TRUE(keyboard.key_waiting());
  EXPECT_TRUE(keyboard.key_waiting());  // still the same key
  EXPECT_EQ(keyboard.read_byte(), 'a');
  type("\r\x8d");
  EXPECT_EQ(keyboard.read_byte(), 13);
  EXPECT_EQ(keyboard.read_byte(), 0x8d);
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
  // Nothing typed was echoed back to the typist.
  char echoed[8];
  const int flags = fcntl(m_typist, F_GETFL);
  fcntl(m_typist, F_SETFL, flags | O_NONBLOCK);
  EXPECT_EQ(read(m_typist, echoed, sizeof echoed), -1);
}

// The next key the keyboard tells, however long it takes to tell it (an ESC waits to be
// told from the start of a key that sends a sequence).
int next_key(TerminalKeyboard& keyboard) {
  for (int tries = 0; tries < 10'000; ++tries) {
    const int key = keyboard.read_byte();
    if (key != TerminalKeyboard::kNone) return key;
    usleep(1'000);
  }
  return TerminalKeyboard::kNone;
}

TEST_F(PseudoTerminal, KeysThatSendEscapeSequencesAreReadWholeAndDropped) {
  TerminalKeyboard keyboard(m_terminal);
  ASSERT_TRUE(keyboard.start());
  const std::pair<const char*, std::string> keys[] = {
      {"Up", "\x1b[A"},
      {"Ctrl+Right", "\x1b[1;5C"},
      {"F5", "\x1b[15~"},
      {"F1 (xterm)", "\x1bOP"},
      {"F1 (the Linux console)", "\x1b[[A"},
      {"Home (application mode)", "\x1bOH"},
      {"a paste's start", "\x1b[200~"},
      {"Alt+x", "\x1bx"},
      {"Alt+Enter", "\x1b\r"},
      {"Alt+д", "\x1b\xd0\xb4"},
      {"Alt+Up (rxvt)", "\x1b\x1b[A"},
  };
  for (const auto& [name, sequence] : keys) {
    SCOPED_TRACE(name);
    type(sequence + "k");
    EXPECT_EQ(next_key(keyboard), 'k');
    EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
  }
}

TEST_F(PseudoTerminal, ALoneEscIsToldOnceNothingHasFollowedItInTime) {
  TerminalKeyboard keyboard(m_terminal);
  ASSERT_TRUE(keyboard.start());
  type("x\x1b");
  EXPECT_EQ(keyboard.read_byte(), 'x');
  // Just read, the ESC may begin a sequence: not told yet.
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
  EXPECT_EQ(next_key(keyboard), 27);
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
  // So are two at once (pressed twice, or Alt+ESC).
  type("\x1b\x1b");
  EXPECT_EQ(next_key(keyboard), 27);
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
  // A key after it, once it is told, is a key of its own.
  type("\x1b");
  EXPECT_EQ(next_key(keyboard), 27);
  type("[A");
  EXPECT_EQ(next_key(keyboard), '[');
  EXPECT_EQ(keyboard.read_byte(), 'A');
}

TEST_F(PseudoTerminal, WhatWasTypedAndNotReadIsNotLeftForTheShell) {
  for (const bool from_signal : {false, true}) {
    SCOPED_TRACE(from_signal);
    TerminalKeyboard keyboard(m_terminal);
    ASSERT_TRUE(keyboard.start());
    type("xlear\r");
    if (from_signal) {
      restore_terminal_from_signal();
    } else {
      keyboard.restore();
    }
    expect_cooked();
    // Starts at -1 so that only a count really written by the ioctl can pass as 0.
    int queued = -1;
    ASSERT_EQ(ioctl(m_terminal, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
    keyboard.restore();
  }
}

// The stored sequence saves the cursor, clears row 30, resets the scrolling region and puts the
// cursor back. It is 18 bytes long, so two copies would fit in the 64-byte buffer and the
// comparison would show them.
TEST_F(PseudoTerminal, ASignalHandlerPutsTheScreenBackOnce) {
  keep_screen_restore(m_terminal, "\0337\033[30;1H\033[2K\033[r\0338");
  restore_terminal_from_signal();
  restore_terminal_from_signal();
  char shown[64];
  const int flags = fcntl(m_typist, F_GETFL);
  fcntl(m_typist, F_SETFL, flags | O_NONBLOCK);
  const ssize_t got = read(m_typist, shown, sizeof shown);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(shown, static_cast<std::size_t>(got)), "\0337\033[30;1H\033[2K\033[r\0338");
  EXPECT_EQ(read(m_typist, shown, sizeof shown), -1);
}

// A volatile sig_atomic_t may be written in a handler and read by the code it interrupts. The
// handler spells out the addition because ++ on a volatile is deprecated since C++20.
volatile sig_atomic_t g_interrupts = 0;
void count_interrupt(int) {
  g_interrupts = g_interrupts + 1;
}

TEST_F(PseudoTerminal, DuringAReplayOnlyEscActsAndItActsAsCtrlC) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = count_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &old);
  g_interrupts = 0;
  TerminalKeyboard keyboard(m_terminal);
  ASSERT_TRUE(keyboard.start());
  EscapeWatch watch(keyboard);
  ASSERT_TRUE(watch.start()) << watch.error();
  // Typed as a typist does (the watch takes the keys as they come): keys that send escape
  // sequences (Up, F1, Alt+x) are not ESC; a lone ESC is, and a second asks for nothing more.
  int queued = -1;
  const auto typed = [&](const std::string& keys, int interrupts) {
    ASSERT_EQ(write(m_typist, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    for (int tries = 0; tries < 10'000 && (g_interrupts < interrupts || queued != 0); ++tries) {
      usleep(1'000);
      ASSERT_EQ(ioctl(m_terminal, FIONREAD, &queued), 0);
    }
    EXPECT_EQ(queued, 0);
  };
  typed("xlear\r\x1b[A\x1bOP\x1bx\x1b\xd0\xb4", 0);
  watch.stop();  // (once it has taken them all: none has asked for a stop)
  EXPECT_EQ(g_interrupts, 0);
  ASSERT_TRUE(watch.start()) << watch.error();
  typed("\x1b", 1);
  typed("\x1b", 1);
  watch.stop();
  EXPECT_EQ(g_interrupts, 1);
  // Once stopped, the keys stay for whoever reads next.
  type("\x1b");
  EXPECT_EQ(next_key(keyboard), 27);
  EXPECT_EQ(g_interrupts, 1);
  sigaction(SIGINT, &old, nullptr);
  keyboard.restore();
  expect_cooked();
}

// Stopping must not wait for a key to arrive, and stopping twice is allowed.
TEST_F(PseudoTerminal, AnEscapeWatchWithNothingTypedStopsAtOnce) {
  TerminalKeyboard keyboard(m_terminal);
  ASSERT_TRUE(keyboard.start());
  EscapeWatch watch(keyboard);
  ASSERT_TRUE(watch.start());
  watch.stop();
  watch.stop();
  type("7");
  EXPECT_EQ(keyboard.read_byte(), '7');
}

TEST_F(PseudoTerminal, OnlyOneKeyboardHasTheTerminalAtATime) {
  TerminalKeyboard first(m_terminal);
  ASSERT_TRUE(first.start());
  TerminalKeyboard second(m_terminal);
  EXPECT_FALSE(second.start());
  EXPECT_EQ(second.error(), "another keyboard has the terminal");
  // The second keyboard never got the terminal, so its restore must not undo the first one's mode.
  second.restore();
  EXPECT_EQ(mode().c_lflag & ICANON, 0u);  // still the first one's mode
  first.restore();
  expect_cooked();
}

// Standard input as a pipe: its bytes are the keys.
class PipedInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(m_ends), 0); }
  void TearDown() override {
    close(m_ends[0]);
    // hang_up sets the descriptor to -1 once closed. Without this check it would be closed twice,
    // and the number might by then belong to something else.
    if (m_ends[1] >= 0) close(m_ends[1]);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(m_ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the only writing end lets the reader fetch what is still in the pipe and then see its
  // end.
  void hang_up() {
    close(m_ends[1]);
    m_ends[1] = -1;
  }
  int m_ends[2] = {-1, -1};
};

// At the end key_waiting is false, just as for a quiet pipe; only read_byte tells them apart, with
// kEnd here and kNone while the writer is still open. kEnd repeats on further reads.
TEST_F(PipedInput, TheBytesAreTheKeysAndTheEndMeansNoMoreKeys) {
  TerminalKeyboard keyboard(m_ends[0]);
  EXPECT_FALSE(keyboard.is_terminal());
  ASSERT_TRUE(keyboard.start());
  send("x\x1b");
  hang_up();
  EXPECT_TRUE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_byte(), 'x');
  EXPECT_EQ(keyboard.read_byte(), 27);
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kEnd);
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kEnd);
  keyboard.restore();
}

TEST_F(PipedInput, AnEscapeWatchRaisesSigintAtTheFirstEscOnly) {
  // SIGINT is held pending for this thread to take (the watch's thread takes no signals), one
  // at a time: a second one raised cannot merge unseen with the first.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupt, &before), 0);
  TerminalKeyboard keyboard(m_ends[0]);
  ASSERT_TRUE(keyboard.start());
  EscapeWatch watch(keyboard);
  ASSERT_TRUE(watch.start()) << watch.error();
  send("x\x1b");
  const timespec patience{10, 0};
  EXPECT_EQ(sigtimedwait(&interrupt, nullptr, &patience), SIGINT);
  send("\x1b");
  // A pipe holds what was sent at once: when it is empty the watch has taken the second ESC,
  // and what that raised is raised by the time the watch has stopped.
  int queued = -1;
  for (int tries = 0; tries < 10'000 && queued != 0; ++tries) {
    ASSERT_EQ(ioctl(m_ends[0], FIONREAD, &queued), 0);
    if (queued != 0) usleep(1'000);
  }
  watch.stop();
  EXPECT_EQ(queued, 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGINT));
  const timespec now{0, 0};
  while (sigtimedwait(&interrupt, nullptr, &now) == SIGINT) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST_F(PipedInput, AnOpenPipeWithNothingInItHasNoKeyYet) {
  TerminalKeyboard keyboard(m_ends[0]);
  ASSERT_TRUE(keyboard.start());
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
  send("7");
  EXPECT_EQ(keyboard.read_byte(), '7');
  EXPECT_EQ(keyboard.read_byte(), TerminalKeyboard::kNone);
}

}  // namespace
}  // namespace app
