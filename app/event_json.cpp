#include "app/event_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <nlohmann/json.hpp>

#include "hw/dos.h"
#include "hw/timer.h"

namespace app {
namespace {

using Json = nlohmann::ordered_json;

// Seconds of line time, to the microsecond.
double seconds_of(pc::Units at) {
  const pc::Units us = (at + pc::kUnitsPerMicrosecond / 2) / pc::kUnitsPerMicrosecond;
  return static_cast<double>(us) / 1e6;
}

// A run's length in milliseconds as the screen shows it for a frame that matches no key:
// the program's own single-precision product, printed with two decimals.
std::string run_ms_text(std::uint16_t ticks) {
  const double ms_per_tick = static_cast<double>(1000.0f) * static_cast<double>(deltaT);
  const float ms = static_cast<float>(ticks * ms_per_tick);
  char text[32];
  std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(ms));
  return text;
}

double run_ms(std::uint16_t ticks) {
  return std::strtod(run_ms_text(ticks).c_str(), nullptr);
}

const char* reason_text(EndReason reason) {
  switch (reason) {
    case EndReason::esc:
      return "esc";
    case EndReason::buffer_full:
      return "buffer full";
    case EndReason::stuck_low:
      return "line stuck low";
    case EndReason::signal:
      return "signal";
    case EndReason::line_failed:
      return "line failed";
    case EndReason::not_started:
      break;
  }
  return "not started";
}

std::string dumped(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A number as the library prints a double, by the library's own printer (its Grisu2 digits:
// the shortest but for a few values, and ".0" when they have no point): the stream's numbers
// are the library's, byte for byte, as they always were. (The printer is the one its dump()
// uses for every finite double.)
std::size_t library_double(double value, char* text) {
  if (!std::isfinite(value)) {
    std::memcpy(text, "null", 4);
    return 4;
  }
  return static_cast<std::size_t>(nlohmann::detail::to_chars(text, text + 32, value) - text);
}

// An allocator for the writer's buffers that says so when memory runs out, as the stream's
// other allocations do (the writer's own would go on with none).
struct ThrowingAllocator {
  [[maybe_unused]] static constexpr bool kNeedFree = true;  // (RapidJSON's allocators say so)
  void* Malloc(std::size_t size) {
    if (size == 0) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void* Realloc(void* block, std::size_t, std::size_t size) {
    if (size == 0) {
      std::free(block);
      return nullptr;
    }
    void* grown = std::realloc(block, size);
    if (grown == nullptr) throw std::bad_alloc();
    return grown;
  }
  static void Free(void* block) { std::free(block); }
};

using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, ThrowingAllocator>;
using JsonWriter =
    rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

void write_double(JsonWriter& writer, double value) {
  char text[32];
  writer.RawValue(text, library_double(value, text), rapidjson::kNumberType);
}

// A run in milliseconds as the library prints run_ms(ticks), kept for the runs a frame has
// (they are shorter than the frame's end, 400 ticks).
void write_run_ms(JsonWriter& writer, std::uint16_t ticks) {
  static char kept[1024][32];
  static std::uint8_t lengths[1024];
  if (ticks >= 1024) {
    write_double(writer, run_ms(ticks));
    return;
  }
  if (lengths[ticks] == 0) {
    lengths[ticks] = static_cast<std::uint8_t>(library_double(run_ms(ticks), kept[ticks]));
  }
  writer.RawValue(kept[ticks], lengths[ticks], rapidjson::kNumberType);
}

}  // namespace

std::string iso_host_time(std::int64_t ns) {
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%06dZ",
                static_cast<int>(ns % 1'000'000'000 / 1000));
  return text;
}

// (Each object is made an object first: one that a null value becomes as it is filled is left
// broken when memory runs out meanwhile.)
std::string start_json(const RunStart& start) {
  Json object = Json::object();
  object["kind"] = "start";
  object["format"] = kEventsFormat;
  object["time"] = 0.0;
  if (start.live) object["host_time"] = iso_host_time(start.host_ns);
  object["program"] = "qx_read";
  object["version"] = start.version;
  Json line = Json::object();
  line["form"] = start.form;
  line["source"] = start.source;
  line["live"] = start.live;
  object["line"] = std::move(line);
  object["port"] = start.port;
  object["printer_ports"] = start.printer_ports;
  return dumped(object);
}

// A frame's object is written by RapidJSON's writer, not through the objects of the JSON
// library the others are made with: a replay makes tens of thousands of them a second, and the
// library's objects (a map of values, each allocated) cost it several times what the replay
// itself does. The text is the library's byte for byte (tests/app/event_stream_test.cpp
// compares the two): the same fields in the same order, the writer's strings escaped as the
// library escapes them (the keys are UTF-8, without control codes), and each double printed
// by the library's own printer.
struct FrameJson::Writer {
  Buffer buffer;
  JsonWriter writer;
};

FrameJson::FrameJson() : m_writer(std::make_unique<Writer>()) {}
FrameJson::~FrameJson() = default;

void FrameJson::append(std::string& text, const FrameRecord& frame, bool live) {
  Buffer& buffer = m_writer->buffer;
  JsonWriter& writer = m_writer->writer;
  buffer.Clear();
  writer.Reset(buffer);
  writer.StartObject();
  writer.Key("kind");
  writer.String(frame.kind == FrameKind::key       ? "key"
                : frame.kind == FrameKind::unknown ? "unknown"
                                                   : "malformed");
  writer.Key("frame");
  writer.Int(frame.number);
  writer.Key("time");
  write_double(writer, seconds_of(frame.at));
  if (live) {
    writer.Key("host_time");
    const std::string host_time = iso_host_time(frame.host_ns);
    writer.String(host_time.data(), static_cast<rapidjson::SizeType>(host_time.size()));
  }
  if (frame.kind == FrameKind::key) {
    writer.Key("key");
    writer.String(frame.key.data(), static_cast<rapidjson::SizeType>(frame.key.size()));
    writer.Key("code");
    writer.Uint(frame.code);
  }
  if (frame.ending == kFrameLineFault || frame.ending == kFrameTooManyRuns) {
    writer.Key("reason");
    writer.String(frame.ending == kFrameLineFault ? "line fault" : "too many runs");
  }
  writer.Key("runs");
  writer.StartArray();
  for (int n = 0; n < frame.count; ++n) writer.Uint(frame.runs[n]);
  writer.EndArray();
  writer.Key("runs_ms");
  writer.StartArray();
  for (int n = 0; n < frame.count; ++n) write_run_ms(writer, frame.runs[n]);
  writer.EndArray();
  writer.EndObject();
  text.append(buffer.GetString(), buffer.GetSize());
}

std::string frame_json(const FrameRecord& frame, bool live) {
  std::string text;
  FrameJson().append(text, frame, live);
  return text;
}

std::string frame_json_by_library(const FrameRecord& frame, bool live) {
  Json object;
  switch (frame.kind) {
    case FrameKind::key:
      object["kind"] = "key";
      break;
    case FrameKind::unknown:
      object["kind"] = "unknown";
      break;
    case FrameKind::malformed:
      object["kind"] = "malformed";
      break;
  }
  object["frame"] = frame.number;
  object["time"] = seconds_of(frame.at);
  if (live) object["host_time"] = iso_host_time(frame.host_ns);
  if (frame.kind == FrameKind::key) {
    object["key"] = frame.key;
    object["code"] = frame.code;
  }
  if (frame.ending == kFrameLineFault) object["reason"] = "line fault";
  if (frame.ending == kFrameTooManyRuns) object["reason"] = "too many runs";
  Json ticks = Json::array();
  Json ms = Json::array();
  for (int n = 0; n < frame.count; ++n) {
    ticks.push_back(frame.runs[n]);
    ms.push_back(run_ms(frame.runs[n]));
  }
  object["runs"] = std::move(ticks);
  object["runs_ms"] = std::move(ms);
  return dumped(object);
}

std::string end_json(const RunEnd& end) {
  Json object = Json::object();
  object["kind"] = "end";
  object["time"] = seconds_of(end.at);
  if (end.live) object["host_time"] = iso_host_time(end.host_ns);
  object["reason"] = reason_text(end.reason);
  object["frames"] = end.frames();
  object["keys"] = end.keys;
  object["unknown"] = end.unknown;
  object["malformed"] = end.malformed;
  object["status"] = end.status;
  return dumped(object);
}

}  // namespace app
