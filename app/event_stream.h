// QX_EVENTS: the program's frames as they are decoded, one JSON object a line, for other
// programs to read as they come (a file, a FIFO, a pipe through /dev/fd/N).
//
// First a "start" object (the line, the port, the version), then one object for each frame
// the program finishes with ("key", "unknown" or "malformed", with its runs in ticks and in
// milliseconds as the screen shows them), and last an "end" object with why reception ended,
// how many frames of each kind there were and the run's status (app/event_json.h). A live
// line's objects are handed to the stream as soon as they are made; a replay's, whose objects
// come faster than anyone reads them, in blocks: when kBlockBytes have gathered, when a block
// has waited kBlockWaitNs of the host's time by the next object or second of the PC's clock,
// when written_held() asks (the replay waits for its recording), and at the end. The program
// is never kept waiting for the reader. A reader that falls behind has the lines kept for it (up to
// kMaxBacklog bytes); one that goes away, or a stream that cannot be written, ends the stream on a
// whole line, and error() says why. The screen, the text file and the status are never touched. The
// JSON Schema events.schema.json describes the objects.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/event_json.h"
#include "app/fifo_reader.h"
#include "app/output.h"
#include "app/settings.h"

namespace app {

class EventStream final : public Output {
 public:
  static constexpr std::size_t kMaxBacklog = 64u << 20;
  static constexpr std::size_t kBlockBytes = 64u << 10;
  static constexpr std::int64_t kBlockWaitNs = 25'000'000;
  // How long the end waits for a reader that takes nothing, in milliseconds.
  static constexpr int kEndPatienceMs = 10'000;

  // `end_patience_ms`: how long the end waits for a reader that takes nothing.
  explicit EventStream(int end_patience_ms = kEndPatienceMs) : m_end_patience_ms(end_patience_ms) {}
  ~EventStream() override;
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // A line said before the stream waits for a FIFO's reader.
  using Waiting = FifoWaiting;
  // Opens `path` for the stream: a file is created or truncated; a FIFO waits for its reader
  // (told first to `waiting`, when given, if it has none yet); /dev/fd/N (or
  // /proc/self/fd/N) is descriptor N as the shell opened it. False with `error` set (one
  // line) when it cannot be opened.
  bool open(const std::string& path, std::string& error, const Waiting& waiting = {});
  // Writes to `fd` (not owned: left open), for tests.
  void attach(int fd);

  Hears hears() const override { return {.frames = true, .ticks = !m_live}; }
  void run_started(const RunStart& start) override;
  void frame(const FrameRecord& frame) override;
  // The end object, after the program has ended (and written its file); then waits for the
  // reader to take what is left.
  void run_ended(const RunEnd& end) override;
  void tick(pc::Units) override;
  std::vector<std::string> take_notices() override;
  // What a replay's stream holds, handed to it now.
  void write_held();

  // Why the stream stopped early, one line; empty while it has not. (An allocation that fails
  // for the stream, an object's or the backlog's, stops it too; reception goes on.)
  const std::string& error() const { return m_error; }

 private:
  // The stream stopped for want of memory: what it kept is given back first.
  void out_of_memory(const char* what);
  void emit(const std::string& line);
  // Writes what the reader takes now; false when the stream has stopped.
  bool write_pending();
  // Writes what may be written in one go: whole lines only to a pipe, which takes a write of
  // up to PIPE_BUF bytes whole or not at all.
  ssize_t write_some();
  void stop(const std::string& why);
  // A line cut short by the write that failed is taken back from a file.
  void untear();

  int m_end_patience_ms;
  int m_fd = -1;
  bool m_owned = false;
  bool m_file = false;  // a regular file, where a torn line can be taken back
  std::string m_name;   // as error lines show it
  std::string m_pending;
  std::string m_object;  // a frame's, made here (its memory kept for the next)
  std::unique_ptr<FrameJson> m_frames;
  std::size_t m_sent = 0;  // bytes of m_pending already written
  std::size_t m_torn = 0;  // bytes written of a line not yet written whole
  std::string m_error;
  bool m_error_said = false;
  bool m_ended = false;
  bool m_live = false;
  bool m_started = false;            // the start object is out
  bool m_ending = false;             // the end object comes
  std::int64_t m_held_since_ns = 0;  // when the block held began
};

}  // namespace app
