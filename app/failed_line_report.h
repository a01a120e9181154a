// What the user is told of a line that failed: when it went idle, and whether it broke in the
// middle of a frame.
//
// A line that fails (a recording that breaks off, a device that is lost) goes idle, as a cut
// cable floats high. Broken in the middle of a frame, its rest is measured as idle, and the
// text shown for the frame may be a key that was never sent. The report sits between the DOS
// services and the screen and notes whether the program showed text after its line broke
// while it still held its text buffer: only then was it measuring a frame. (Between frames
// the program ends at its next idle pass without a word, and its shutdown releases the buffer
// before it says that its file failed.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/console.h"
#include "pc/dos_services.h"

namespace pc {
class Pc;
}  // namespace pc

namespace app {

class FailedLineReport final : public pc::ConsoleSink {
 public:
  // Passes on to `screen` what the program shows on the PC `pc`.
  FailedLineReport(pc::ConsoleSink& screen, const pc::Pc& pc) : m_screen(screen), m_pc(pc) {}

  // The program's holdings (not owned; null: none), to tell when it holds its text buffer.
  void watch_text(const pc::DosHoldings* holdings) { m_holdings = holdings; }

  void write(const std::uint8_t* bytes, std::size_t count) override;

  // The failed line's error with when it went idle and, broken in the middle of a frame, that
  // the last text shown may be wrong.
  std::string error() const;

 private:
  pc::ConsoleSink& m_screen;
  const pc::Pc& m_pc;
  const pc::DosHoldings* m_holdings = nullptr;
  bool m_broke_in_frame = false;
};

}  // namespace app
