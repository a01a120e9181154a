/*
 * Passes what the PC reports on to a list of outputs, one after another, and keeps the little
 * state the run's end is told from. run_started() must come before the first frame, since it
 * settles whether times are stamped and which table frames are matched with. frame_ended() matches
 * and counts frames, reception_ended() only stores a time and a reason, and run_ended() makes one
 * record of both.
 */
#include "app/outputs.h"

#include <ctime>

#include "app/program_table.h"
#include "app/screen.h"
#include "app/signals.h"
#include "hw/dos.h"
#include "pc/pc.h"

namespace app {
namespace {

std::int64_t system_wall_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

EndReason reason_of(std::uint8_t ending) {
  switch (ending) {
    case kReceptionEsc:
      return EndReason::esc;
    case kReceptionBufferFull:
      return EndReason::buffer_full;
    case kReceptionStuckLow:
      return EndReason::stuck_low;
    default:
      return EndReason::signal;
  }
}

}  // namespace

int run_status(int program_status, bool line_or_output_failed) {
  constexpr int kStatusFailed = 2;
  if (program_status != 0) return program_status;
  return line_or_output_failed ? kStatusFailed : 0;
}

Outputs::Outputs() : m_wall_clock(system_wall_clock) {
  BuildTable(m_table);
}

void Outputs::add(Output& output) {
  m_outputs.push_back(&output);
  // Asked once, here: an output must know by now whether it hears frames, and one that does turns
  // the matching on for all.
  m_frames_heard = m_frames_heard || output.hears().frames;
}

Output::Hears Outputs::hears() const {
  Output::Hears all;
  for (const Output* output : m_outputs) {
    const Output::Hears heard = output->hears();
    all.changes = all.changes || heard.changes;
    all.frames = all.frames || heard.frames;
    all.ticks = all.ticks || heard.ticks;
  }
  return all;
}

void Outputs::watch(pc::Pc& machine) {
  const Output::Hears heard = hears();
  if (heard.changes) machine.watch_line(this);
  // Watched even when no output hears frames, for run_ended() needs the end's time and reason.
  machine.watch_program(this);
  if (heard.ticks) machine.watch_progress(this, kTickEvery);
}

void Outputs::unwatch(pc::Pc& machine) {
  machine.unwatch_line(this);
  if (machine.program_watcher() == this) machine.watch_program(nullptr);
  machine.unwatch_progress(this);
}

void Outputs::run_started(RunStart start) {
  m_live = start.live;
  // The frames are matched again with the table the program decodes with.
  build_program_table(start.key_table, m_table);
  // Needs m_live set above: host_ns() gives 0 for a run that is not live.
  start.host_ns = host_ns();
  for (Output* output : m_outputs) output->run_started(start);
  pass_on_notices();
}

void Outputs::notice(const std::string& line) {
  for (Output* output : m_outputs) output->notice(line);
}

void Outputs::pass_on_notices() {
  for (Output* output : m_outputs) {
    for (const std::string& line : output->take_notices()) notice(line);
  }
}

void Outputs::write(const std::uint8_t* bytes, std::size_t count) {
  for (Output* output : m_outputs) output->shown(bytes, count);
}

void Outputs::changed(pc::Units at, std::uint8_t level) {
  for (Output* output : m_outputs) output->line_changed(at, level);
}

void Outputs::reception_started(pc::Units at) {
  for (Output* output : m_outputs) output->reception_began(at);
}

void Outputs::frame_ended(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                          std::uint8_t count) {
  // Kept before the early return, as run_ended() may fall back on it; the counts below stay 0 when
  // no output hears frames.
  m_last_time = at;
  if (!m_frames_heard) return;
  // The runs stored, and after them the 0 that ends them for the table's match.
  std::uint16_t frame[kRunSlots] = {};
  // The last slot is kept for the 0: a count of kRunSlots or more loses the runs from index
  // kRunSlots - 1 on.
  const int stored = count < kRunSlots ? count : kRunSlots - 1;
  for (int n = 0; n < stored; ++n) frame[n] = runs[n];
  FrameRecord record;
  record.at = at;
  record.host_ns = host_ns();
  record.ending = ending;
  // Points into this call's own array, so an output that keeps the runs past frame() has to copy
  // them.
  record.runs = frame;
  record.count = stored;
  // Only a complete frame is matched, and 0 stands for no match, which makes the frame unknown
  // below.
  record.code = ending == kFrameComplete ? MatchFrame(m_table, frame) : 0;
  if (ending != kFrameComplete) {
    record.kind = FrameKind::malformed;
    ++m_malformed;
  } else if (record.code != 0) {
    record.kind = FrameKind::key;
    record.key = cp866_to_utf8(&record.code, 1);
    ++m_keys;
  } else {
    record.kind = FrameKind::unknown;
    ++m_unknown;
  }
  // Taken after the count went up: with 2 keys and 1 unknown before it, a malformed frame is
  // number 4.
  record.number = frames();
  for (Output* output : m_outputs) output->frame(record);
}

void Outputs::reception_ended(pc::Units at, std::uint8_t ending) {
  m_ended = true;
  m_end_time = at;
  // (A replay's break that was ESC typed on the terminal is the ESC it was.)
  m_end_reason = ending == kReceptionBreak && stopped_by_escape()
                     ? static_cast<std::uint8_t>(kReceptionEsc)
                     : ending;
}

void Outputs::progressed(pc::Units now) {
  // (Only those that hear the clock: a replay's recording, for one, goes to its file once, at
  // its end, not every second as a live line's does.)
  for (Output* output : m_outputs) {
    if (output->hears().ticks) output->tick(now);
  }
  pass_on_notices();
}

void Outputs::reception_over() {
  for (Output* output : m_outputs) output->reception_over();
}

std::vector<OutputFailure> Outputs::close(const Closing& closing) {
  std::vector<OutputFailure> failures;
  for (Output* output : m_outputs) {
    // A failure does not stop the loop, so the outputs after it are closed too.
    for (OutputFailure& failure : output->close(closing)) failures.push_back(std::move(failure));
  }
  return failures;
}

void Outputs::run_ended(EndCause cause, int status) {
  RunEnd end;
  // When reception never ended, the time is the last frame's, or 0 when there was none.
  end.at = m_ended ? m_end_time : m_last_time;
  end.host_ns = host_ns();
  end.live = m_live;
  // Tested first, because the break a failed line causes would otherwise read as a signal.
  if (cause == EndCause::line_failed) {
    end.reason = EndReason::line_failed;
  } else if (!m_ended) {
    // The program ended at start-up (the usage screen, no port, no file, no memory).
    end.reason = EndReason::not_started;
  } else {
    end.reason = reason_of(m_end_reason);
  }
  end.keys = m_keys;
  end.unknown = m_unknown;
  end.malformed = m_malformed;
  end.status = status;
  for (Output* output : m_outputs) output->run_ended(end);
  pass_on_notices();
}

}  // namespace app
