// QX_EVENTS: the program's frames as they are decoded, one JSON object a line, for other
// programs to read as they come (a file, a FIFO, a pipe through /dev/fd/N).
//
// First a "start" object (the line, the port, the version), then one object for each frame
// the program finishes with ("key", "unknown" or "malformed", with its runs in ticks and in
// milliseconds as the screen shows them), and last an "end" object with why reception ended
// and how many frames of each kind there were. Each line is handed to the stream as soon as
// it is made; the program is never kept waiting for the reader. A reader that falls behind
// has the lines kept for it (up to kMaxBacklog bytes); one that goes away, or a stream that
// cannot be written, ends the stream, and error() says why. The screen, the text file and
// the status are never touched. The JSON Schema events.schema.json describes the objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/settings.h"
#include "decode/decode.h"
#include "pc/pc.h"

namespace app {

// The version of the objects' format, in the start object's "format"; it grows by one when a
// field changes meaning or goes (new fields may come without it).
constexpr int kEventsFormat = 1;

// What the start object says of the run.
struct EventStart {
  std::string form;        // the line's form, as QX_LINE names it: "vcd", "handset", "parport"...
  std::string source;      // what it reads: a path, a device, the handset's keys
  bool live = false;       // a live line: each object also has "host_time"
  std::uint16_t port = 0;  // the LPT1 base address the program reads
  std::uint8_t printer_ports = 0;             // as the BIOS has them
  std::string version;                        // the program's
  const pc::GivenTable* key_table = nullptr;  // the program's in place of its own; null: none
};

// Why reception ended: as the program says, or because its line failed (which the program
// sees as a break).
enum class EndCause { program, line_failed };

class EventStream final : public pc::ProgramWatcher {
 public:
  static constexpr std::size_t kMaxBacklog = 64u << 20;
  // How long the end waits for a reader that takes nothing, in milliseconds.
  static constexpr int kEndPatienceMs = 10'000;

  // The host's clock for "host_time": ns since 1970 UTC.
  using WallClock = std::function<std::int64_t()>;
  EventStream();
  ~EventStream() override;
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Opens `path` for the stream: a file is created or truncated; a FIFO waits for its reader
  // (told first to `waiting`, when given, if it has none yet); /dev/fd/N (or
  // /proc/self/fd/N) is descriptor N as the shell opened it. False with `error` set (one
  // line) when it cannot be opened.
  bool open(const std::string& path, std::string& error,
            void (*waiting)(const std::string& notice) = nullptr);
  // Writes to `fd` (not owned: left open), for tests.
  void attach(int fd);
  void use_wall_clock(WallClock clock) { m_wall_clock = std::move(clock); }

  void start(const EventStart& start);
  void frame_ended(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                   std::uint8_t count) override;
  void reception_ended(pc::Units at, std::uint8_t ending) override;
  // The end object, after the program has ended with `status` (and written its file); then
  // waits for the reader to take what is left. `cause` overrides a break the program saw.
  void finish(EndCause cause, int status);

  // Why the stream stopped early, one line; empty while it has not. (An allocation that fails
  // for the stream, an object's or the backlog's, stops it too; reception goes on.)
  const std::string& error() const { return m_error; }
  int frames() const { return m_keys + m_unknown + m_malformed; }

 private:
  void write_start(const EventStart& start);
  void write_frame(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                   std::uint8_t count);
  void write_end(EndCause cause, int status);
  // The stream stopped for want of memory: what it kept is given back first.
  void out_of_memory(const char* what);
  void emit(const std::string& line);
  // Writes what the reader takes now; false when the stream has stopped.
  bool write_pending();
  void stop(const std::string& why);
  std::string host_time() const;

  int m_fd = -1;
  bool m_owned = false;
  std::string m_name;  // as error lines show it
  std::string m_pending;
  std::size_t m_sent = 0;  // bytes of m_pending already written
  std::string m_error;
  WallClock m_wall_clock;
  bool m_live = false;
  symbol m_table[kTableEntries];
  int m_keys = 0;
  int m_unknown = 0;
  int m_malformed = 0;
  bool m_ended = false;
  pc::Units m_end_time = 0;
  std::uint8_t m_end_reason = 0;
  pc::Units m_last_time = 0;
};

// The line's form and source as the start object names them, from QX_LINE's setting.
void describe_line(const LineSetting& line, EventStart& start);

}  // namespace app
