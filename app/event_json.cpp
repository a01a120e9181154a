#include "app/event_json.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void append_integer(std::string& text, long long value) {
  char digits[24];
  const auto [end, failed] = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end);
}

// A number as the library prints a double (its Grisu2 digits: the shortest, but for a few
// values, and ".0" when they have no point), by the library itself.
void append_double(std::string& text, double value) {
  text += Json(value).dump();
}

// A run in milliseconds as the library prints run_ms(ticks), kept for the runs a frame has
// (they are shorter than the frame's end, 400 ticks).
void append_run_ms(std::string& text, std::uint16_t ticks) {
  static char kept[1024][24];
  static std::uint8_t lengths[1024];
  if (ticks >= 1024) {
    append_double(text, run_ms(ticks));
    return;
  }
  if (lengths[ticks] == 0) {
    const std::string shown = Json(run_ms(ticks)).dump();
    std::memcpy(kept[ticks], shown.data(), shown.size());
    lengths[ticks] = static_cast<std::uint8_t>(shown.size());
  }
  text.append(kept[ticks], lengths[ticks]);
}

// A string as the library writes one (valid UTF-8, as the screen's characters are).
void append_string(std::string& text, const std::string& value) {
  text += '"';
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\b':
        text += "\\b";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          text += escaped;
        } else {
          text += c;
        }
    }
  }
  text += '"';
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

// A frame's object is written by hand, not through the JSON library: a replay makes tens of
// thousands of them a second, and the library's objects (a map of values, each number
// printed and read back) cost it several times what the replay itself does. The text is the
// library's byte for byte (tests/app/event_stream_test.cpp compares the two): the same fields
// in the same order, strings escaped as it escapes them, and each double printed by the
// library.
std::string frame_json(const FrameRecord& frame, bool live) {
  std::string text;
  text.reserve(160);
  text += "{\"kind\":\"";
  text += frame.kind == FrameKind::key       ? "key"
          : frame.kind == FrameKind::unknown ? "unknown"
                                             : "malformed";
  text += "\",\"frame\":";
  append_integer(text, frame.number);
  text += ",\"time\":";
  append_double(text, seconds_of(frame.at));
  if (live) {
    text += ",\"host_time\":\"";
    text += iso_host_time(frame.host_ns);
    text += '"';
  }
  if (frame.kind == FrameKind::key) {
    text += ",\"key\":";
    append_string(text, frame.key);
    text += ",\"code\":";
    append_integer(text, frame.code);
  }
  if (frame.ending == kFrameLineFault) text += ",\"reason\":\"line fault\"";
  if (frame.ending == kFrameTooManyRuns) text += ",\"reason\":\"too many runs\"";
  text += ",\"runs\":[";
  for (int n = 0; n < frame.count; ++n) {
    if (n > 0) text += ',';
    append_integer(text, frame.runs[n]);
  }
  text += "],\"runs_ms\":[";
  for (int n = 0; n < frame.count; ++n) {
    if (n > 0) text += ',';
    append_run_ms(text, frame.runs[n]);
  }
  text += "]}";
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
