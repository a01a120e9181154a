#include "app/event_json.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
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
double run_ms(std::uint16_t ticks) {
  const double ms_per_tick = static_cast<double>(1000.0f) * static_cast<double>(deltaT);
  const float ms = static_cast<float>(ticks * ms_per_tick);
  char text[32];
  std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(ms));
  return std::strtod(text, nullptr);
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

std::string start_json(const RunStart& start) {
  Json object;
  object["kind"] = "start";
  object["format"] = kEventsFormat;
  object["time"] = 0.0;
  if (start.live) object["host_time"] = iso_host_time(start.host_ns);
  object["program"] = "qx_read";
  object["version"] = start.version;
  object["line"] = Json{{"form", start.form}, {"source", start.source}, {"live", start.live}};
  object["port"] = start.port;
  object["printer_ports"] = start.printer_ports;
  return dumped(object);
}

std::string frame_json(const FrameRecord& frame, bool live) {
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
  Json object;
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
