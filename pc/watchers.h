// What the PC tells those who watch it: each port access, what the program says of its frames
// and its end, each change of pin 13, and the emulated time every so often. The Linux
// program's outputs and reports are such watchers (app/); they need no more of the PC than
// this header and pc/units.h.
#pragma once

#include <cstdint>

#include "pc/units.h"

namespace pc {

// One I/O port access, as the bus's watchers are told it.
struct PortAccess {
  Units time = 0;  // when it acted
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  bool write = false;
  bool interrupt = false;  // made by an interrupt routine (or the BIOS start-up)
  bool operator==(const PortAccess&) const = default;
};

// Told every port access, after it acted. While one watches, every access is made in full:
// none is made quietly and no polling is jumped over.
class BusWatcher {
 public:
  virtual ~BusWatcher() = default;
  virtual void accessed(const PortAccess& access) = 0;
};

// Told what the program says of its reception, its frames and its end (hw/dos.h's
// reception_started, frame_ended and reception_ended), with the time it says it at.
class ProgramWatcher {
 public:
  virtual ~ProgramWatcher() = default;
  // The start-up is done and reception begins.
  virtual void reception_started(Units) {}
  // `ending` is a FrameEnding; the frame's `count` runs are in ticks.
  virtual void frame_ended(Units at, std::uint8_t ending, const std::uint16_t* runs,
                           std::uint8_t count) = 0;
  // `ending` is a ReceptionEnding.
  virtual void reception_ended(Units at, std::uint8_t ending) = 0;
};

// Told every change of pin 13, at the time it took effect, and of the line's end (its
// source has no more changes: the pin keeps its level).
class LineWatcher {
 public:
  virtual ~LineWatcher() = default;
  virtual void changed(Units at, std::uint8_t level) = 0;
  virtual void ended(Units /*at*/) {}
};

// Told the emulated time every so often (pc/progress_pacer.h).
class ProgressWatcher {
 public:
  virtual ~ProgressWatcher() = default;
  virtual void progressed(Units now) = 0;
};

}  // namespace pc
