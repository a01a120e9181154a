// A pseudo-terminal in its usual cooked mode, for the tests of the terminal's keyboard and of
// what puts it back.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace app {

// A pseudo-terminal in its usual cooked mode: the keyboard reads the terminal side, the test
// types on the other.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&m_typist, &m_terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(m_terminal, &m_cooked), 0);
    ASSERT_NE(m_cooked.c_lflag & ICANON, 0u);
    ASSERT_NE(m_cooked.c_lflag & ECHO, 0u);
  }
  void TearDown() override {
    close(m_typist);
    close(m_terminal);
  }

  termios mode() const {
    termios now{};
    tcgetattr(m_terminal, &now);
    return now;
  }
  void expect_cooked() const {
    const termios now = mode();
    EXPECT_EQ(now.c_lflag, m_cooked.c_lflag);
    EXPECT_EQ(now.c_iflag, m_cooked.c_iflag);
    EXPECT_EQ(now.c_cc[VMIN], m_cooked.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], m_cooked.c_cc[VTIME]);
  }
  // Types `keys` and waits until the terminal side has them all (the kernel hands them over
  // on its own time).
  void type(const std::string& keys) const {
    ASSERT_EQ(write(m_typist, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    for (int tries = 0; tries < 10'000; ++tries) {
      int queued = 0;
      ASSERT_EQ(ioctl(m_terminal, FIONREAD, &queued), 0);
      if (queued >= static_cast<int>(keys.size())) return;
      usleep(1'000);
    }
    FAIL() << "the terminal never got the keys";
  }

  int m_typist = -1;
  int m_terminal = -1;
  termios m_cooked{};
};

}  // namespace app
