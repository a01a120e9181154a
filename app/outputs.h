// The run's outputs as one list: it hears the PC (the program's screen, pin 13, the program's
// frames and its end, the clock's seconds) and tells each output (app/output.h) in the order
// they were added. It decodes each frame once, for all of them, and stamps the host's time
// once, so that every output says the same of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/output.h"
#include "decode/decode.h"
#include "pc/console.h"
#include "pc/units.h"
#include "pc/watchers.h"

namespace pc {
class Pc;
}  // namespace pc

namespace app {

// Why reception ended, where the program's word is not the last: its line failed, which the
// program sees as a break.
enum class EndCause { program, line_failed };

// The status a run ends with: the program's own when it is not 0 (its text file that failed,
// 3, is never hidden by another failure; 1 and 4 end it at start-up), else 2 when its line or
// one of its outputs failed, else 0.
int run_status(int program_status, bool line_or_output_failed);

class Outputs final : public pc::ConsoleSink,
                      public pc::LineWatcher,
                      public pc::ProgramWatcher,
                      public pc::ProgressWatcher {
 public:
  // The host's clock for a live run's stamps: ns since 1970 UTC.
  using WallClock = std::function<std::int64_t()>;
  static constexpr pc::Units kTickEvery = pc::seconds(1);

  Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // `output` (not owned) is told from now on, after those added before it.
  void add(Output& output);
  void use_wall_clock(WallClock clock) { m_wall_clock = std::move(clock); }

  // Wired to `machine` for what the outputs hear; unwatch() before the PC or an output goes.
  void watch(pc::Pc& machine);
  void unwatch(pc::Pc& machine);

  void run_started(RunStart start);
  // A line for every output (standard error's, the service's status).
  void notice(const std::string& line);
  // What the outputs have to say now, said to all of them.
  void pass_on_notices();

  // The program's screen.
  void write(const std::uint8_t* bytes, std::size_t count) override;
  // Pin 13.
  void changed(pc::Units at, std::uint8_t level) override;
  // The program's word.
  void reception_started(pc::Units at) override;
  void frame_ended(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                   std::uint8_t count) override;
  void reception_ended(pc::Units at, std::uint8_t ending) override;
  // The clock's seconds.
  void progressed(pc::Units now) override;

  // Reception is over: first on the screen (in order), then each output closes, in order; the
  // failures that decide the status.
  void reception_over();
  std::vector<OutputFailure> close(const Closing& closing);
  // The run's end with the status it ends with, told to every output; then what they have to
  // say, said.
  void run_ended(EndCause cause, int status);

  int frames() const { return m_keys + m_unknown + m_malformed; }

 private:
  Output::Hears hears() const;
  std::int64_t host_ns() const { return m_live ? m_wall_clock() : 0; }

  std::vector<Output*> m_outputs;
  WallClock m_wall_clock;
  bool m_live = false;
  bool m_frames_heard = false;
  symbol m_table[kTableEntries];
  int m_keys = 0;
  int m_unknown = 0;
  int m_malformed = 0;
  bool m_ended = false;
  pc::Units m_end_time = 0;
  std::uint8_t m_end_reason = 0;
  pc::Units m_last_time = 0;
};

}  // namespace app
