// Live capture's frames measured across a gap, and the changes of the line no read saw.
//
// On the host clock the program's polling is held up now and then (the scheduler, a
// virtual machine's host), and a run measured across such a gap is wrong. The monitor
// watches the PC's bus and pin 13 as the program's frames pass: a frame runs from the first
// read of the line that finds pin 13 low while counter 0 runs faster than the BIOS's rate, to
// the next programming of counter 0 (the end of the frame, or the next idle pass after a
// malformed one). Its gap is the longest time between two reads of the line, from the read
// before its first one; longer than one period of counter 0, the frame was measured across a
// gap. Such a frame is named when the gap could have changed its text: its runs (the timer
// interrupts between the changes the program saw, as the program counts them) decoded again,
// each made longer and shorter by the gap, give another key, another list of runs, or a
// malformed frame. Changes of pin 13 that came and went between two reads are named too.
#pragma once

#include <cstdio>
#include <vector>

#include "decode/decode.h"
#include "pc/units.h"
#include "pc/watchers.h"

namespace pc {
class Pc;
}  // namespace pc

namespace app {

// A frame whose reads of the line were further apart than one tick.
struct GapFrame {
  int frame = 0;              // 1 for the first frame
  pc::Units start = 0;        // its first read
  pc::Units gap = 0;          // the longest time between two of its reads
  bool could_change = false;  // the gap could have changed its text
  bool operator==(const GapFrame&) const = default;
};

// Changes of the line that no read saw: they came and went within a gap between two reads.
struct HiddenChanges {
  pc::Units at = 0;   // the read after the gap
  pc::Units gap = 0;  // since the read before
  int changes = 0;
};

class GapMonitor final : public pc::BusWatcher, public pc::LineWatcher {
 public:
  // Watches `pc` (a PC on the host clock) until it goes.
  explicit GapMonitor(pc::Pc& pc);
  ~GapMonitor() override;
  GapMonitor(const GapMonitor&) = delete;
  GapMonitor& operator=(const GapMonitor&) = delete;

  void accessed(const pc::PortAccess& access) override;
  void changed(pc::Units at, std::uint8_t level) override;

  int frames() const { return m_frames; }
  const std::vector<GapFrame>& gap_frames() const { return m_gap_frames; }
  const std::vector<HiddenChanges>& hidden_changes() const { return m_hidden; }

  // One line for each frame whose text a gap could have changed and each set of hidden
  // changes, and a summary, each "qx_read: ..." on `out`.
  void report(std::FILE* out) const;

  // Whether runs of a frame (in ticks, 0 after the last) each made `gap_ticks` longer or
  // shorter could decode to another text than they do.
  bool could_change(const std::uint16_t* runs, int count, std::uint32_t gap_ticks) const;

 private:
  void line_read(pc::Units t, std::uint8_t level);
  void end_frame();

  pc::Pc& m_pc;
  std::uint16_t m_status_port;
  int m_frames = 0;
  bool m_in_frame = false;
  pc::Units m_frame_start = 0;
  pc::Units m_frame_tick = 0;
  pc::Units m_frame_gap = 0;
  pc::Units m_last_read = 0;
  std::uint8_t m_last_read_level = 1;
  int m_flips = 0;  // changes of pin 13 since the last read of the line
  // The frame's runs as the program counts them: timer interrupts between the reads that saw
  // the line change, those after the frame's first read not counted.
  std::vector<std::uint16_t> m_runs;
  std::uint32_t m_ticks = 0;
  bool m_count_ticks = false;
  bool m_run_ends = false;  // the last read saw a change: its run ends at the next read
  std::uint8_t m_frame_level = 0;
  symbol m_table[kTableEntries];
  std::vector<GapFrame> m_gap_frames;
  std::vector<HiddenChanges> m_hidden;
};

}  // namespace app
