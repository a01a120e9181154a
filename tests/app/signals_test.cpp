// The signals that end qx_read: during reception the first one ends it through the program's
// shutdown, and a repeat soon after is the same request; outside reception, or a repeat later
// on, the process ends at once with the terminal put back and the text received in its file.
// A broken pipe ends nothing.
#include "app/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/terminal.h"
#include "lines/stop_request.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "pc/pc.h"
#include "tests/support/pseudo_terminal.h"

namespace app {
namespace {

using SignalsDeathTest = PseudoTerminal;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A death test's child dumps no core for SIGQUIT.
void no_core() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

TEST_F(SignalsDeathTest, OutsideReceptionASignalPutsTheTerminalBackAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const int signal_number : kStopSignals) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          no_core();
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

TEST_F(SignalsDeathTest, DuringReceptionEachSignalEndsItAndARepeatSoonAfterIsTheSameRequest) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const int signal_number : kStopSignals) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          no_core();
          pc::Pc machine;
          std::optional<StopSignals> signals(std::in_place);
          TerminalKeyboard keyboard(m_terminal);
          if (!keyboard.start()) std::_Exit(3);
          signals->target(&machine);
          raise(signal_number);
          if (!machine.break_pressed()) std::_Exit(5);
          // A read that blocks on the recording gives up when a signal interrupts it.
          if (!lines::stop_requested()) std::_Exit(6);
          // timeout(1) sends its signal to the process and then to its group.
          raise(signal_number);
          raise(SIGTERM);
          keyboard.restore();
          // Also once reception is over, while the process ends.
          signals->target(nullptr);
          signals.reset();
          raise(SIGTERM);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    expect_cooked();
  }
}

class SignalsTextDeathTest : public PseudoTerminal {
 protected:
  std::string m_path = testing::TempDir() + "signals_text_" + std::to_string(getpid()) + ".txt";
};

TEST_F(SignalsTextDeathTest, ARepeatPastTheWindowEndsTheProcessWithTheTextInItsFile) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // 6010 bytes of text, as the program's shutdown would write them: 75 lines of 80 with CR
  // LF, and the last 10 bytes. Also when the shutdown had begun to write them, and more than
  // a stdio buffer of them had reached the file.
  std::string text;
  for (int i = 0; i < 6010; ++i) text += static_cast<char>('0' + i % 10);
  std::string expected;
  for (std::size_t at = 0; at < text.size(); at += 80) {
    if (at > 0) expected += "\r\n";
    expected += text.substr(at, 80);
  }
  for (const std::size_t written_before : {std::size_t{0}, std::size_t{82 * 60}}) {
    SCOPED_TRACE(written_before);
    std::remove(m_path.c_str());
    EXPECT_EXIT(
        {
          pc::Pc machine;
          pc::CaptureConsole console;
          pc::DosServices dos_services(console);
          StopSignals signals(0);  // every repeat is past the window
          TerminalKeyboard keyboard(m_terminal);
          if (!keyboard.start()) std::_Exit(3);
          const std::int16_t file = dos_services.file_create(m_path.c_str());
          auto* block = static_cast<std::uint8_t*>(dos_services.allocate(60'000));
          if (file < 0 || block == nullptr) std::_Exit(5);
          text.copy(reinterpret_cast<char*>(block), text.size());
          dos_services.file_write(file, expected.data(),
                                  static_cast<std::uint16_t>(written_before));
          signals.keep_text(&dos_services.holdings());
          signals.target(&machine);
          raise(SIGTERM);
          raise(SIGTERM);
          std::_Exit(4);  // not reached
        },
        testing::KilledBySignal(SIGTERM), "");
    expect_cooked();
    std::ifstream in(m_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
  }
  std::remove(m_path.c_str());
}

TEST(SignalsPipeDeathTest, ABrokenPipeEndsNothing) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        StopSignals signals;
        int ends[2];
        if (pipe(ends) != 0) std::_Exit(3);
        close(ends[0]);
        const bool refused = write(ends[1], "x", 1) < 0 && errno == EPIPE;
        std::_Exit(refused ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Signals, UnderNohupSighupStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(SIGHUP, &ignore, &before);
  {
    StopSignals signals;
    struct sigaction during {};
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
  }
  sigaction(SIGHUP, &before, nullptr);
}

TEST(Signals, TheHandlersBeforeAreBackWhenTheyGo) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(signal_number);
    struct sigaction before {};
    sigaction(signal_number, nullptr, &before);
    {
      StopSignals signals;
      struct sigaction during {};
      sigaction(signal_number, nullptr, &during);
      EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    sigaction(signal_number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

}  // namespace
}  // namespace app
