#include "app/event_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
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

}  // namespace

std::size_t seconds_text(pc::Units at, char* text) {
  const pc::Units us = (at + pc::kUnitsPerMicrosecond / 2) / pc::kUnitsPerMicrosecond;
  const double seconds = seconds_of(at);
  // The library's printer (Grisu2) gives the shortest digits that read back as the double,
  // save where its 64-bit arithmetic cannot tell them from a longer form: near the edges of
  // the double's rounding interval (70.132517 comes out as 70.13251700000001). A whole number
  // of microseconds, 15 digits at most, is the one decimal of its length in that interval, and
  // where it lies well inside it (by the exact remainder below) the printer gives its digits:
  // those are written here, in the printer's own form (".0" after a whole number, "0." before a
  // fraction). The others, and times below 100 us that the printer writes with an exponent, go
  // to the printer itself. (The interval reaches half an ulp either side, but a quarter below a
  // power of two; the printer's error is some 2^-9 of that.)
  if (us >= 100) {
    const double remainder = std::fma(seconds, 1e6, -static_cast<double>(us));  // exact
    const double ulp = std::nextafter(seconds, INFINITY) - seconds;
    int exponent = 0;
    const bool power_of_two = std::frexp(seconds, &exponent) == 0.5;
    if (std::fabs(remainder) < (power_of_two ? 0.2 : 0.45) * ulp * 1e6) {
      char* end = std::to_chars(text, text + 24, us / 1'000'000).ptr;
      *end++ = '.';
      std::uint32_t fraction = static_cast<std::uint32_t>(us % 1'000'000);
      if (fraction == 0) {
        *end++ = '0';
        return static_cast<std::size_t>(end - text);
      }
      int digits = 6;
      while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
      }
      for (int n = digits - 1; n >= 0; --n) {
        end[n] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      return static_cast<std::size_t>(end + digits - text);
    }
  }
  return library_double(seconds, text);
}

namespace {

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

// A run in milliseconds as the library prints run_ms(ticks), kept for the runs a frame has
// (they are shorter than the frame's end, 400 ticks), written at `at`.
char* put_run_ms(char* at, std::uint16_t ticks) {
  static char kept[1024][32];
  static std::uint8_t lengths[1024];
  if (ticks >= 1024) return at + library_double(run_ms(ticks), at);
  if (lengths[ticks] == 0) {
    lengths[ticks] = static_cast<std::uint8_t>(library_double(run_ms(ticks), kept[ticks]));
  }
  std::memcpy(at, kept[ticks], lengths[ticks]);
  return at + lengths[ticks];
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

// A frame's object is written piece by piece, not through the objects of the JSON library the
// others are made with, nor field by field through a generic writer: a replay makes tens of
// thousands of them a second, and the library's objects (a map of values, each allocated) cost
// it several times what the replay itself does, a writer's checks and escapes of every name
// still as much as the replay's decoding. The text is the library's byte for byte
// (tests/app/event_stream_test.cpp compares the two): the same fields in the same order, the
// names and the punctuation fixed texts, whole numbers in decimal, each double printed by the
// library's own printer, and the key's text escaped by RapidJSON's writer as the library
// escapes it (the keys are UTF-8, without control codes), once for each key and kept.
struct FrameJson::Writer {
  Buffer buffer;
  JsonWriter writer;
  // A key's text as a JSON string, kept by its code page byte with the text it was made of.
  struct KeptKey {
    std::string text;
    std::string json;
  };
  std::unique_ptr<KeptKey[]> keys = std::make_unique<KeptKey[]>(256);

  const std::string& key_json(std::uint8_t code, const std::string& text) {
    KeptKey& kept = keys[code];
    if (kept.json.empty() || kept.text != text) {
      buffer.Clear();
      writer.Reset(buffer);
      writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
      kept.json.assign(buffer.GetString(), buffer.GetSize());
      kept.text = text;
    }
    return kept.json;
  }
};

namespace {

// The pieces are written into room made at the text's end: one resize for the object, not an
// append for each piece.
template <std::size_t N>
char* put(char* at, const char (&fixed)[N]) {
  std::memcpy(at, fixed, N - 1);
  return at + N - 1;
}

template <class Number>
char* put_number(char* at, Number value) {
  return std::to_chars(at, at + 24, value).ptr;
}

char* put_text(char* at, const std::string& text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// The most a frame's object takes besides its key's text and its runs, and the most a run
// takes in both lists (a double: up to the 32 bytes the library's printer may use).
constexpr std::size_t kObjectRoom = 256;
constexpr std::size_t kRunRoom = 24 + 1 + 32 + 1;

}  // namespace

FrameJson::FrameJson() : m_writer(std::make_unique<Writer>()) {}
FrameJson::~FrameJson() = default;

void FrameJson::append(std::string& text, const FrameRecord& frame, bool live) {
  const std::string* key =
      frame.kind == FrameKind::key ? &m_writer->key_json(frame.code, frame.key) : nullptr;
  const std::string host_time = live ? iso_host_time(frame.host_ns) : std::string();
  const std::size_t count = frame.count > 0 ? static_cast<std::size_t>(frame.count) : 0;
  const std::size_t begin = text.size();
  text.resize(begin + kObjectRoom + host_time.size() + (key ? key->size() : 0) + count * kRunRoom);
  char* at = text.data() + begin;
  at = put(at, "{\"kind\":");
  if (frame.kind == FrameKind::key) {
    at = put(at, "\"key\"");
  } else if (frame.kind == FrameKind::unknown) {
    at = put(at, "\"unknown\"");
  } else {
    at = put(at, "\"malformed\"");
  }
  at = put(at, ",\"frame\":");
  at = put_number(at, frame.number);
  at = put(at, ",\"time\":");
  at += seconds_text(frame.at, at);
  if (live) {
    // (Digits and ISO 8601's signs: nothing to escape.)
    at = put(at, ",\"host_time\":\"");
    at = put_text(at, host_time);
    at = put(at, "\"");
  }
  if (key != nullptr) {
    at = put(at, ",\"key\":");
    at = put_text(at, *key);
    at = put(at, ",\"code\":");
    at = put_number(at, static_cast<unsigned>(frame.code));
  }
  if (frame.ending == kFrameLineFault) at = put(at, ",\"reason\":\"line fault\"");
  if (frame.ending == kFrameTooManyRuns) at = put(at, ",\"reason\":\"too many runs\"");
  at = put(at, ",\"runs\":[");
  for (std::size_t n = 0; n < count; ++n) {
    if (n > 0) at = put(at, ",");
    at = put_number(at, static_cast<unsigned>(frame.runs[n]));
  }
  at = put(at, "],\"runs_ms\":[");
  for (std::size_t n = 0; n < count; ++n) {
    if (n > 0) at = put(at, ",");
    at = put_run_ms(at, frame.runs[n]);
  }
  at = put(at, "]}");
  text.resize(static_cast<std::size_t>(at - text.data()));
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
