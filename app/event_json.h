// The run's objects as the event stream writes them (QX_EVENTS, and the MQTT publisher's
// TOPIC/event): one JSON object a line, without its line feed. events.schema.json describes
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/output.h"

namespace app {

// The version of the objects' format, in the start object's "format"; it grows by one when a
// field changes meaning or goes (new fields may come without it).
constexpr int kEventsFormat = 1;

// "2026-05-01T12:00:00.123456Z" for ns since 1970 UTC.
std::string iso_host_time(std::int64_t ns);

// Seconds of line time, to the microsecond, as the JSON library prints them (the "time" of
// a frame's object) at `text` (32 bytes of room); the length.
std::size_t seconds_text(pc::Units at, char* text);

std::string start_json(const RunStart& start);
std::string frame_json(const FrameRecord& frame, bool live);

// Frames' objects one after another, the writer's memory kept from one to the next.
class FrameJson {
 public:
  FrameJson();
  ~FrameJson();
  FrameJson(const FrameJson&) = delete;
  FrameJson& operator=(const FrameJson&) = delete;
  // frame_json's text after what `text` holds.
  void append(std::string& text, const FrameRecord& frame, bool live);

 private:
  struct Writer;
  std::unique_ptr<Writer> m_writer;
};
// The same through the JSON library, as frame_json's text must be, for tests.
std::string frame_json_by_library(const FrameRecord& frame, bool live);
std::string end_json(const RunEnd& end);

}  // namespace app
