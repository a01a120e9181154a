// One run of qx_read on a PC: the machine, what its pin 13 follows, the keys, and the
// program itself. The launcher, the tests and the benchmarks all build their runs here.
//
// The PC is wired in this order: the host clock first (a host-clocked line), then the line,
// whose stamps count from the clock's origin; then the keys. For a recording ESC comes one
// second after the line's end unless a scripted key is ESC, so a replay always ends.
#pragma once

#include <string>
#include <vector>

#include "lines/host_clock.h"
#include "lines/line_source.h"
#include "pc/dos_services.h"
#include "pc/key_feed.h"
#include "pc/pc.h"

namespace app {

constexpr std::uint8_t kEsc = 27;
constexpr pc::Units kEscAfterLineEnd = pc::seconds(1);

struct RunSetup {
  pc::PcConfig machine;
  lines::LineSource* line = nullptr;  // not owned; null: nothing on pin 13
  std::vector<pc::ScriptedKey> keys;  // typed at emulated times
  // Live capture (not owned): a host-clocked line's PC runs on this clock, and a timestamped
  // line that ends holds its level by it; typed keys come from here.
  lines::HostClock* host_clock = nullptr;
  pc::KeyInput* typed_keys = nullptr;
};

class Run {
 public:
  explicit Run(const RunSetup& setup);

  // The PC, for watchers to be attached before the program runs and to be looked at after.
  pc::Pc& pc() { return m_pc; }

  // Runs the program with `argv` on the PC, its DOS services from `dos_services`; its exit
  // status. An allocation that fails under the program (the PC's, the screen's, a stream's
  // that does not stop by itself) ends it as its own memory failure does: its message on the
  // screen, the text it holds written to its file, status 4 (ran_out_of_memory() then says
  // so).
  int program(pc::DosServices& dos_services, int argc, char** argv);
  // The same with the arguments given (the program's name is put before them).
  int program(pc::DosServices& dos_services, const std::vector<std::string>& args);
  bool ran_out_of_memory() const { return m_out_of_memory; }
  // After it: the text the program held is in its file (it had one).
  bool text_written() const { return m_text_written; }

 private:
  pc::Pc m_pc;
  bool m_out_of_memory = false;
  bool m_text_written = false;
};

// The status of the program's own memory failure.
constexpr int kStatusNoMemory = 4;

}  // namespace app
