// What a run tells the world, and the one interface through which every output hears it: the
// screen, the progress bar, the text file, the recording of the line, the event stream, the
// MQTT publisher and the service manager's notifications.
//
// A run tells, in this order: that it starts (what the line is, the PC's port); that reception
// began (the program has its file and its text buffer); what the program shows on its screen,
// each change of pin 13 and each frame the program measured, as they come; the time, every
// second of the PC's clock; then that reception is over (the screen's part first, then each
// output closes what it writes and says whether that failed) and the run's end with its final
// status. Notices (one line
// each, for standard error and the service's status) reach every output too. The launcher
// wires a list of outputs (app/outputs.h), which hears the PC and tells each output in turn:
// no output knows another, and a new output is a class of its own and a line in the wiring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/given_table.h"
#include "pc/units.h"

namespace app {

// What the run is, when it starts.
struct RunStart {
  std::string form;        // the line's form, as QX_LINE names it: "vcd", "handset", "parport"...
  std::string source;      // what it reads: a path, a device, the handset's keys
  bool live = false;       // a live line: the run is stamped with the host's time too
  std::uint16_t port = 0;  // the LPT1 base address the program reads
  std::uint8_t printer_ports = 0;  // as the BIOS has them
  std::string version;             // the program's
  std::int64_t host_ns = 0;        // the host's clock (ns since 1970 UTC), for a live line
  const pc::GivenTable* key_table = nullptr;  // the program's in place of its own; null: none
};

enum class FrameKind { key, unknown, malformed };

// A frame the program measured, with what the screen shows for it.
struct FrameRecord {
  int number = 0;  // 1 for the first
  FrameKind kind = FrameKind::key;
  pc::Units at = 0;  // when the program found it over
  std::int64_t host_ns = 0;
  std::uint8_t ending = 0;              // a FrameEnding (hw/dos.h): a malformed frame's reason
  std::uint8_t code = 0;                // a key's code page 866 byte
  std::string key;                      // a key as the screen shows it, in UTF-8
  const std::uint16_t* runs = nullptr;  // the runs the program stored, in ticks
  int count = 0;
};

// Why reception ended, as the end of the run says it.
enum class EndReason { esc, buffer_full, stuck_low, signal, line_failed, not_started };

// The run's end: why, when, how many frames of each kind, and the status the process ends with.
struct RunEnd {
  EndReason reason = EndReason::not_started;
  pc::Units at = 0;
  std::int64_t host_ns = 0;
  bool live = false;
  int keys = 0;
  int unknown = 0;
  int malformed = 0;
  int status = 0;
  int frames() const { return keys + unknown + malformed; }
};

// When reception is over: where the PC's clock stands, and the program's own status.
struct Closing {
  pc::Units end = 0;
  int program_status = 0;
  bool live = false;
};

// An output's failure when it closes: the status it asks for and its one line.
struct OutputFailure {
  int status = 0;
  std::string line;
};

class Output {
 public:
  // What an output hears beyond the run's start and end, so that a run whose outputs need no
  // changes, frames or time pays nothing for them.
  struct Hears {
    bool changes = false;  // line_changed
    bool frames = false;   // frame
    bool ticks = false;    // tick
  };

  virtual ~Output() = default;
  virtual Hears hears() const { return {}; }

  virtual void run_started(const RunStart&) {}
  // The program has its output file and its text buffer: reception begins.
  virtual void reception_began(pc::Units) {}
  // Code page 866 bytes the program shows on its screen.
  virtual void shown(const std::uint8_t*, std::size_t) {}
  virtual void line_changed(pc::Units, std::uint8_t) {}
  virtual void frame(const FrameRecord&) {}
  // Every second of the PC's clock (the first access at or after each whole second).
  virtual void tick(pc::Units) {}
  // Reception is over: what shows it on a terminal goes (a progress bar), and the screen's
  // text ends its line, before the line's last notices are said.
  virtual void reception_over() {}
  // Then what the output holds goes out and its file is closed. The failures that decide the
  // run's status are returned.
  virtual std::vector<OutputFailure> close(const Closing&) { return {}; }
  // The run's end, with the status the process ends with.
  virtual void run_ended(const RunEnd&) {}
  // A line the run says to the world (what stands after "qx_read: " on standard error).
  virtual void notice(const std::string&) {}
  // What the output itself has to say that is no failure (a broker out of reach, a stream
  // given up), taken by the list and said to every output.
  virtual std::vector<std::string> take_notices() { return {}; }
};

}  // namespace app
