// The event stream: what the program says of its frames and its end, as JSON Lines, and a
// stream that cannot be written given up without touching reception.
#include "app/event_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/event_json.h"
#include "app/outputs.h"
#include "app/run.h"
#include "app/screen.h"
#include "lines/event_list_source.h"
#include "tests/reception/run_harness.h"

namespace {

using Json = nlohmann::json;
using lines::LineBuilder;

struct Streamed {
  qx_test::Outcome outcome;
  std::vector<Json> events;
  std::string error;
};

std::vector<Json> parse_lines(const std::string& text) {
  std::vector<Json> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) events.push_back(Json::parse(line));
  return events;
}

// Passes the program's word on to the outputs, and asks the PC to stop at the first frame, as
// a signal does.
class BreakAtFirstFrame final : public pc::ProgramWatcher {
 public:
  BreakAtFirstFrame(app::Outputs& events, pc::Pc& machine) : m_events(events), m_pc(machine) {}
  void frame_ended(pc::Units at, std::uint8_t ending, const std::uint16_t* runs,
                   std::uint8_t count) override {
    m_events.frame_ended(at, ending, runs, count);
    m_pc.request_break();
  }
  void reception_ended(pc::Units at, std::uint8_t ending) override {
    m_events.reception_ended(at, ending);
  }

 private:
  app::Outputs& m_events;
  pc::Pc& m_pc;
};

// Whether the run is stopped as by a signal at the end of its first frame.
enum class Stop { never, at_first_frame };

// Runs the program on `line` with the stream in a file, as the launcher wires it.
Streamed run_streamed(lines::EventListSource& source, const std::vector<qx_test::Key>& keys = {},
                      Stop stop = Stop::never) {
  const std::string path = qx_test::temp_path("events.jsonl");
  Streamed streamed;
  app::EventStream events;
  std::string error;
  EXPECT_TRUE(events.open(path, error)) << error;
  app::Outputs outputs;
  outputs.add(events);
  pc::PcConfig machine;
  machine.skip_repeats = true;
  app::Run run({machine, &source, keys});
  app::RunStart start;
  start.form = "test";
  start.version = "0";
  start.port = 0x378;
  start.printer_ports = 1;
  outputs.run_started(start);
  outputs.watch(run.pc());
  BreakAtFirstFrame breaker(outputs, run.pc());
  if (stop == Stop::at_first_frame) run.pc().watch_program(&breaker);
  streamed.outcome = qx_test::run_to_file(run);
  outputs.unwatch(run.pc());
  outputs.run_ended(app::EndCause::program, streamed.outcome.status);
  streamed.error = events.error();
  std::ifstream in(path, std::ios::binary);
  streamed.events = parse_lines(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  std::remove(path.c_str());
  return streamed;
}

TEST(EventStream, EachKindOfFrameIsOneObjectWithItsRunsAsTheProgramMeasuredThem) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> runs_us;
    const char* kind;
    const char* reason;  // of a malformed frame
    std::string key;     // of a key
    int code;
    std::string text;  // in the file
  };
  const Case cases[] = {
      {"a key", {5006}, "key", "", "3", 51, "3"},
      {"a key shown as a glyph", {3337}, "key", "", "♣", 5, "\x05"},
      {"a Cyrillic key", {3337, 1669, 834, 834, 834}, "key", "", "П", 143, "\x8f"},
      {"no key", {3663}, "unknown", "", "", 0, "(3.78)"},
      // Its 13th run, low, begins the next frame.
      {"too many runs",
       {834, 834, 834, 834, 834, 834, 834, 834, 834, 834, 834, 834, 834},
       "malformed",
       "too many runs",
       "",
       0,
       "?(0.86)"},
      {"a line fault", {834, 834, 12000}, "malformed", "line fault", "", 0, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineBuilder builder;
    builder.idle(50'000).frame(c.runs_us).idle(50'000);
    lines::EventListSource line = builder.build();
    const Streamed streamed = run_streamed(line);
    EXPECT_EQ(streamed.error, "");
    EXPECT_EQ(streamed.outcome.file, c.text);
    ASSERT_GE(streamed.events.size(), 3u);
    const Json& start = streamed.events[0];
    EXPECT_EQ(start["kind"], "start");
    EXPECT_EQ(start["format"], app::kEventsFormat);
    EXPECT_EQ(start["port"], 0x378);
    const Json& frame = streamed.events[1];
    EXPECT_EQ(frame["kind"], c.kind);
    EXPECT_EQ(frame["frame"], 1);
    // The frame ends when the line has been high for 8 ms after its last run (a fault when
    // the low run passes 8 ms); each run counts about 3.75 % more ticks than 20 us give.
    std::uint64_t last_change_us = 50'000;
    for (std::uint64_t run : c.runs_us) last_change_us += run;
    const double time = frame["time"];
    const double ends_by = std::string(c.reason) == "line fault" ? 0.0 : 0.0083;
    EXPECT_GT(time, 0.05) << frame;
    EXPECT_LT(time, static_cast<double>(last_change_us) / 1e6 + ends_by) << frame;
    if (std::string(c.kind) == "key") {
      EXPECT_EQ(frame["key"], c.key);
      EXPECT_EQ(frame["code"], c.code);
    } else {
      EXPECT_FALSE(frame.contains("key"));
    }
    if (*c.reason != 0) {
      EXPECT_EQ(frame["reason"], c.reason);
    } else {
      EXPECT_FALSE(frame.contains("reason"));
    }
    const Json& runs = frame["runs"];
    const Json& runs_ms = frame["runs_ms"];
    ASSERT_EQ(runs.size(), runs_ms.size());
    // The runs stored: a line fault's long low run is not; a frame of too many runs stops at 11.
    const std::size_t stored = std::string(c.reason) == "line fault"      ? c.runs_us.size() - 1
                               : std::string(c.reason) == "too many runs" ? 11
                                                                          : c.runs_us.size();
    ASSERT_EQ(runs.size(), stored);
    for (std::size_t n = 0; n < stored; ++n) {
      const double nominal_ticks = static_cast<double>(c.runs_us[n]) / 20.0;
      const double ticks = runs[n];
      EXPECT_NEAR(ticks, nominal_ticks * 20.0 / 19.28, 2.0) << frame;
      EXPECT_NEAR(runs_ms[n], runs[n].get<int>() * 0.02, 1e-9) << frame;
    }
    const Json& end = streamed.events.back();
    EXPECT_EQ(end["kind"], "end");
    EXPECT_EQ(end["reason"], "esc");
    EXPECT_EQ(end["status"], 0);
    EXPECT_EQ(end["frames"], streamed.events.size() - 2);
    EXPECT_GE(end[c.kind == std::string("key") ? "keys" : c.kind], 1);
    EXPECT_GT(end["time"].get<double>(), time);
  }
}

TEST(EventStream, TheEndSaysWhyReceptionEnded) {
  // The line stays low after a line fault: the program gives up 10 s later.
  LineBuilder stuck;
  stuck.idle(50'000).low(12'000'000);
  lines::EventListSource stuck_line = stuck.build();
  Streamed streamed = run_streamed(stuck_line);
  ASSERT_EQ(streamed.events.size(), 3u);
  EXPECT_EQ(streamed.events[1]["reason"], "line fault");
  EXPECT_EQ(streamed.events[2]["reason"], "line stuck low");
  EXPECT_NEAR(streamed.events[2]["time"].get<double>(), 0.058 + 10.0 * 19.28 / 20.0, 0.01);

  // The text buffer fills: the key that found no room is an event all the same, and the
  // last one.
  LineBuilder keys;
  for (int i = 0; i < 60'000; ++i) keys.idle(10'000).frame({5006});
  keys.idle(10'000);
  lines::EventListSource keys_line = keys.build();
  streamed = run_streamed(keys_line);
  const Json& end = streamed.events.back();
  EXPECT_EQ(end["reason"], "buffer full");
  // 59 900 keys, in lines of 80 with CR LF.
  EXPECT_EQ(streamed.outcome.file.size(), 59'900u + 59'900u / 80 * 2);
  EXPECT_EQ(end["keys"], 60'000 - 100 + 1);
  EXPECT_EQ(streamed.events.size(), 60'000u - 100u + 1u + 2u);

  // ESC typed in the middle of the line.
  LineBuilder three;
  three.idle(50'000).frame({5006}).idle(1'000'000).frame({5006}).idle(50'000);
  lines::EventListSource three_line = three.build();
  streamed = run_streamed(three_line, {{pc::seconds(1) / 2, app::kEsc}});
  ASSERT_EQ(streamed.events.size(), 3u);
  EXPECT_EQ(streamed.events[2]["reason"], "esc");
  EXPECT_NEAR(streamed.events[2]["time"].get<double>(), 0.5, 0.001);

  // A signal (the PC told to stop) during the first frame: the frame, then the end.
  lines::EventListSource signalled_line = three.build();
  streamed = run_streamed(signalled_line, {}, Stop::at_first_frame);
  ASSERT_EQ(streamed.events.size(), 3u);
  EXPECT_EQ(streamed.events[2]["reason"], "signal");
  EXPECT_EQ(streamed.outcome.file, "3");
}

TEST(EventStream, ALiveLineStampsEachObjectWithTheHostsTime) {
  const std::string path = qx_test::temp_path("live.jsonl");
  {
    app::EventStream events;
    std::string error;
    ASSERT_TRUE(events.open(path, error)) << error;
    app::Outputs outputs;
    outputs.add(events);
    // 2026-05-01 12:00:00.123456789 UTC
    outputs.use_wall_clock([] { return std::int64_t{1'777'636'800'123'456'789}; });
    app::RunStart start;
    start.live = true;
    outputs.run_started(start);
    outputs.frame_ended(pc::seconds(1), kFrameComplete, std::vector<std::uint16_t>{259, 0}.data(),
                        1);
    outputs.run_ended(app::EndCause::program, 0);
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<Json> events = parse_lines(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  std::remove(path.c_str());
  ASSERT_EQ(events.size(), 3u);
  for (const Json& event : events) EXPECT_EQ(event["host_time"], "2026-05-01T12:00:00.123456Z");
  EXPECT_EQ(events[1]["time"], 1.0);
  EXPECT_EQ(events[2]["reason"], "not started");
}

TEST(EventStream, AStreamThatCannotBeWrittenIsGivenUpInOneLine) {
  std::signal(SIGPIPE, SIG_IGN);  // as the launcher has it
  struct Case {
    const char* what;
    const char* error;
  };
  const Case cases[] = {
      {"a device with no room",
       "QX_EVENTS='/dev/full': cannot write: No space left on device; "
       "no more events are written"},
      {"a reader that went away", "QX_EVENTS: its reader went away; no more events are written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::EventStream events;
    std::string error;
    int pipe_ends[2] = {-1, -1};
    if (std::string(c.what) == "a device with no room") {
      ASSERT_TRUE(events.open("/dev/full", error)) << error;
    } else {
      ASSERT_EQ(::pipe(pipe_ends), 0);
      ::close(pipe_ends[0]);
      events.attach(pipe_ends[1]);
    }
    app::Outputs outputs;
    outputs.add(events);
    outputs.run_started(app::RunStart{});
    outputs.frame_ended(pc::seconds(1), kFrameComplete, std::vector<std::uint16_t>{259, 0}.data(),
                        1);
    outputs.run_ended(app::EndCause::program, 0);
    EXPECT_EQ(events.error(), c.error);
    EXPECT_EQ(outputs.frames(), 1);
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  }
}

TEST(EventStream, AStreamThatStopsEndsOnAWholeLine) {
  // A file that reaches the size limit (ulimit -f), and a pipe whose reader takes part of a
  // line and then nothing more: what the reader gets ends with the last line written whole.
  std::signal(SIGXFSZ, SIG_IGN);  // as the launcher has it
  std::signal(SIGPIPE, SIG_IGN);
  // Frames of 11 runs, of which the pipe's two pages hold some 60.
  const std::vector<std::uint16_t> runs{173, 43, 43, 87, 43, 43, 43, 87, 43, 43, 43, 0};
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "a file at its size limit" : "a pipe whose reader stops");
    std::string taken;
    app::EventStream events(/*end_patience_ms=*/200);
    app::Outputs outputs;
    outputs.add(events);
    const std::string path = qx_test::temp_path("limited.jsonl");
    int pipe_ends[2] = {-1, -1};
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    std::string error;
    if (file) {
      ASSERT_TRUE(events.open(path, error)) << error;
      rlimit limited = saved;
      limited.rlim_cur = 1000;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    } else {
      ASSERT_EQ(::pipe(pipe_ends), 0);
      ASSERT_EQ(::fcntl(pipe_ends[1], F_SETPIPE_SZ, 8192), 8192);  // two pages
      ::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
      events.attach(pipe_ends[1]);
    }
    outputs.run_started(app::RunStart{});
    for (int n = 0; n < 200; ++n) {
      outputs.frame_ended(pc::seconds(n), kFrameComplete, runs.data(), 11);
    }
    char bytes[8192];
    if (!file) {
      // A page and some of the pipe taken, in the middle of a line; then a few more lines
      // come, with room for a page of them.
      taken.append(bytes, static_cast<std::size_t>(::read(pipe_ends[0], bytes, 5000)));
      for (int n = 200; n < 205; ++n) {
        outputs.frame_ended(pc::seconds(n), kFrameComplete, runs.data(), 11);
      }
    }
    outputs.run_ended(app::EndCause::program, 0);
    if (file) {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      bool exists = false;
      taken = qx_test::read_file(path, exists);
      std::remove(path.c_str());
      EXPECT_EQ(events.error(), "QX_EVENTS='" + path +
                                    "': cannot write: File too large; no more events are written");
    } else {
      ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
      for (ssize_t got; (got = ::read(pipe_ends[0], bytes, sizeof bytes)) > 0;) {
        taken.append(bytes, static_cast<std::size_t>(got));
      }
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
      EXPECT_NE(events.error().find("its reader took nothing"), std::string::npos)
          << events.error();
    }
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back(), '\n');
    const std::vector<Json> lines = parse_lines(taken);
    EXPECT_EQ(lines.front()["kind"], "start");
    EXPECT_LT(lines.size(), 207u);  // not the start, 205 frames and the end
  }
}

TEST(EventStream, AFramesObjectIsTheJsonLibrarysByteForByte) {
  // Every kind of frame, live or not, with runs of every stored length and longer, and keys of
  // every byte the screen shows (those the JSON escapes among them), at times from the first
  // microseconds to the PC's last years; and a frame at each of many times to the
  // microsecond, among them those the library prints with more digits than they have
  // (70.132517 as 70.13251700000001).
  std::vector<std::uint16_t> runs;
  for (std::uint16_t ticks = 0; ticks < 1100; ++ticks) runs.push_back(ticks);
  runs.push_back(65535);
  const auto frame_of = [&](pc::Units at, int byte, std::size_t first) {
    app::FrameRecord frame;
    frame.number = byte + 1;
    frame.at = at;
    frame.host_ns = 1'777'636'800'123'456'789 + byte * 1'000'001;
    frame.kind = byte == 0 ? app::FrameKind::unknown : app::FrameKind::key;
    frame.ending = kFrameComplete;
    if (byte % 3 == 0) {
      frame.kind = app::FrameKind::malformed;
      frame.ending = byte % 2 == 0 ? kFrameLineFault : kFrameTooManyRuns;
    }
    frame.code = static_cast<std::uint8_t>(byte);
    frame.key = app::cp866_to_utf8(&frame.code, 1);
    frame.runs = runs.data() + first;
    frame.count = static_cast<int>(byte % 12);
    return frame;
  };
  const pc::Units times[] = {0,
                             1,
                             pc::kUnitsPerMicrosecond * 7,
                             pc::kUnitsPerMicrosecond * 999,
                             pc::kUnitsPerMicrosecond * 1000,
                             pc::seconds(1) / 1000 * 65,
                             pc::seconds(1),
                             pc::seconds(1) + pc::kUnitsPerMicrosecond * 120,
                             pc::seconds(3599) + pc::kUnitsPerMicrosecond * 999'999,
                             pc::seconds(150'000'000) - 1};
  for (const pc::Units at : times) {
    for (int byte = 0; byte < 256; ++byte) {
      for (std::size_t first = 0; first + 11 <= runs.size(); first += 97) {
        const app::FrameRecord frame = frame_of(at, byte, first);
        for (const bool live : {false, true}) {
          ASSERT_EQ(app::frame_json(frame, live), app::frame_json_by_library(frame, live));
        }
      }
    }
  }
  for (std::int64_t us = 70'132'517; us < 70'132'517 + 200'000 * 7; us += 7) {
    const app::FrameRecord frame = frame_of(us * pc::kUnitsPerMicrosecond, 51, 170);
    ASSERT_EQ(app::frame_json(frame, false), app::frame_json_by_library(frame, false)) << us;
  }
}

TEST(EventStream, AFramesTimeIsTheJsonLibrarysNumberToTheMicrosecond) {
  // Every microsecond of the first seconds (those the library prints with an exponent among
  // them), the microseconds around each power of two seconds (where the double's rounding
  // interval halves below), those the library prints with more digits than they have, and
  // microseconds spread over the PC's whole range.
  std::vector<std::int64_t> times;
  for (std::int64_t us = 0; us < 300'000; ++us) times.push_back(us);
  for (int power = -13; power <= 27; ++power) {
    const std::int64_t at = static_cast<std::int64_t>(std::ldexp(1e6, power));
    for (std::int64_t us = std::max<std::int64_t>(0, at - 300); us <= at + 300; ++us) {
      times.push_back(us);
    }
  }
  for (std::int64_t us = 70'132'517 - 7'000; us < 70'132'517 + 7'000; ++us) times.push_back(us);
  std::uint64_t state = 12345;
  for (int n = 0; n < 300'000; ++n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    times.push_back(static_cast<std::int64_t>((state >> 11) % 150'000'000'000'000u));
  }
  for (const std::int64_t us : times) {
    char text[32];
    const std::size_t length = app::seconds_text(us * pc::kUnitsPerMicrosecond, text);
    ASSERT_EQ(std::string(text, length), nlohmann::json(static_cast<double>(us) / 1e6).dump())
        << us;
  }
}

TEST(EventStream, AFileTheShellOpenedIsWrittenWhereItSaysNotTruncated) {
  // Each name a descriptor of the shell's goes by; the descriptor a file opened for appending.
  struct Case {
    const char* name;
    int fd;  // where the file's descriptor is put; -1: where open() put it
  };
  const Case cases[] = {
      {"/dev/fd/", -1},
      {"/dev/fd/", 9},
      {"/dev/fd/", 90},
      {"/proc/self/fd/", 12},
      {"/dev/stdout", STDOUT_FILENO},
      {"/dev/stderr", STDERR_FILENO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.fd));
    const std::string path = qx_test::temp_path("appended.jsonl");
    {
      std::ofstream earlier(path, std::ios::binary);
      earlier << "earlier\n";
    }
    const int opened = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(opened, 0);
    int fd = opened;
    int saved = -1;  // what was at fd before, put back after
    if (c.fd >= 0) {
      std::fflush(nullptr);
      saved = ::fcntl(c.fd, F_DUPFD_CLOEXEC, 100);
      ASSERT_EQ(::dup2(opened, c.fd), c.fd);
      fd = c.fd;
    }
    std::string error;
    {
      app::EventStream events;
      const bool named_alone = c.fd == STDOUT_FILENO || c.fd == STDERR_FILENO;
      const bool open = events.open(named_alone ? c.name : c.name + std::to_string(fd), error);
      if (open) {
        app::Outputs outputs;
        outputs.add(events);
        outputs.run_started(app::RunStart{});
        outputs.run_ended(app::EndCause::line_failed, 2);
        error = events.error();
      }
    }
    if (saved >= 0) {
      ::dup2(saved, c.fd);
      ::close(saved);
    } else if (c.fd >= 0) {
      ::close(c.fd);
    }
    ::close(opened);
    EXPECT_EQ(error, "");
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    ASSERT_EQ(text.rfind("earlier\n", 0), 0u) << text;
    const std::vector<Json> events = parse_lines(text.substr(8));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["reason"], "line failed");
    EXPECT_EQ(events[1]["status"], 2);
  }
}

TEST(EventStream, ALiveLinesHostTimeIsTheSystemsUtcTime) {
  const auto microseconds_now = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  };
  const std::string path = qx_test::temp_path("clock.jsonl");
  const std::int64_t before = microseconds_now();
  {
    app::EventStream events;
    std::string error;
    ASSERT_TRUE(events.open(path, error)) << error;
    app::Outputs outputs;
    outputs.add(events);
    app::RunStart start;
    start.live = true;
    outputs.run_started(start);
    outputs.run_ended(app::EndCause::program, 0);
  }
  const std::int64_t after = microseconds_now();
  std::ifstream in(path, std::ios::binary);
  const std::vector<Json> events = parse_lines(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  std::remove(path.c_str());
  ASSERT_EQ(events.size(), 2u);
  for (const Json& event : events) {
    // 2026-05-01T12:00:00.123456Z
    const std::string stamp = event["host_time"];
    std::tm utc{};
    ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr) << stamp;
    ASSERT_EQ(stamp.size(), 27u) << stamp;
    const std::int64_t at =
        static_cast<std::int64_t>(timegm(&utc)) * 1'000'000 + std::stoll(stamp.substr(20, 6));
    EXPECT_GE(at, before) << stamp;
    EXPECT_LE(at, after) << stamp;
  }
}

TEST(EventStream, AStreamThatGoesWithoutItsEndClosesItsFile) {
  const std::string path = qx_test::temp_path("unended.jsonl");
  const auto open_on_path = [&path] {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      char link[64];
      char target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      const ssize_t length = ::readlink(link, target, sizeof target - 1);
      if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) ++count;
    }
    return count;
  };
  {
    app::EventStream events;
    std::string error;
    ASSERT_TRUE(events.open(path, error)) << error;
    events.run_started(app::RunStart{});
    EXPECT_EQ(open_on_path(), 1);
  }
  EXPECT_EQ(open_on_path(), 0);
  // Made as any file a program makes: rw-rw-rw- less the umask.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  struct stat made {};
  ASSERT_EQ(::stat(path.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0666 & ~umask_now);
  std::remove(path.c_str());
}

TEST(EventStream, AReaderThatTakesNothingNeverKeepsTheProgramWaiting) {
  // Far more than a pipe or a terminal holds, while its reader takes nothing: the stream
  // keeps it, and the reader has it all once it reads.
  constexpr int kFrames = 10'000;
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe behind /dev/fd/N");
    int reading = -1;
    int writing = -1;
    std::string name;
    if (terminal) {
      ASSERT_EQ(::openpty(&reading, &writing, nullptr, nullptr, nullptr), 0);
      termios raw{};
      ASSERT_EQ(::tcgetattr(writing, &raw), 0);
      ::cfmakeraw(&raw);
      ASSERT_EQ(::tcsetattr(writing, TCSANOW, &raw), 0);
      name = ::ttyname(writing);
    } else {
      int ends[2] = {-1, -1};
      ASSERT_EQ(::pipe(ends), 0);
      reading = ends[0];
      writing = ends[1];
      name = "/dev/fd/" + std::to_string(writing);
    }
    app::EventStream events;
    std::string error;
    ASSERT_TRUE(events.open(name, error)) << error;
    if (!terminal) ::close(writing);
    app::Outputs outputs;
    outputs.add(events);
    outputs.run_started(app::RunStart{});
    std::promise<void> written;
    std::thread program([&outputs, &written] {
      const std::uint16_t runs[] = {259, 0};
      for (int i = 0; i < kFrames; ++i) {
        outputs.frame_ended(pc::seconds(1) + i, kFrameComplete, runs, 1);
      }
      written.set_value();
    });
    const bool in_time =
        written.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The reader takes everything now, up to the end object's whole line.
    std::string taken;
    std::thread reader([&taken, reading] {
      const auto ended = [&taken] {
        const std::size_t end = taken.find("\"kind\":\"end\"");
        return end != std::string::npos && taken.find('\n', end) != std::string::npos;
      };
      char buffer[65536];
      for (ssize_t got; !ended() && (got = ::read(reading, buffer, sizeof buffer)) > 0;) {
        taken.append(buffer, static_cast<std::size_t>(got));
      }
    });
    program.join();
    EXPECT_TRUE(in_time) << "the program waited for the stream's reader";
    outputs.run_ended(app::EndCause::program, 0);
    reader.join();
    ::close(reading);
    if (terminal) ::close(writing);
    EXPECT_EQ(events.error(), "");
    EXPECT_EQ(parse_lines(taken).size(), kFrames + 2u);
  }
}

TEST(EventStream, ANameThatCannotBeOpenedIsOneLine) {
  app::EventStream events;
  std::string error;
  EXPECT_FALSE(events.open("/no/such/folder/events.jsonl", error));
  EXPECT_EQ(error,
            "QX_EVENTS='/no/such/folder/events.jsonl': cannot open: No such file or directory");
}

}  // namespace
