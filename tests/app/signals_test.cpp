// Ctrl-C and SIGTERM while qx_read runs: during reception the first one ends it through the
// program's shutdown; outside reception, or a second time, the process ends at once with the
// terminal put back.
#include "app/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "app/terminal.h"
#include "pc/pc.h"
#include "tests/support/pseudo_terminal.h"

namespace app {
namespace {

using SignalsDeathTest = PseudoTerminal;

TEST_F(SignalsDeathTest, OutsideReceptionASignalPutsTheTerminalBackAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          StopSignals signals;
          TerminalKeyboard keyboard(m_terminal);
          if (!keyboard.start()) std::_Exit(3);
          raise(signal_number);
          std::_Exit(4);  // not reached
        },
        testing::KilledBySignal(signal_number), "");
    expect_cooked();
  }
}

TEST_F(SignalsDeathTest, DuringReceptionTheFirstSignalEndsItAndTheSecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pc::Pc machine;
        StopSignals signals;
        TerminalKeyboard keyboard(m_terminal);
        if (!keyboard.start()) std::_Exit(3);
        signals.target(&machine);
        raise(SIGINT);
        if (!machine.break_pressed()) std::_Exit(5);
        raise(SIGTERM);
        std::_Exit(4);  // not reached
      },
      testing::KilledBySignal(SIGTERM), "");
  expect_cooked();
}

TEST(Signals, TheHandlersBeforeAreBackWhenTheyGo) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    StopSignals signals;
    struct sigaction during {};
    sigaction(SIGINT, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace app
