// The VCD reader on any file. Whatever the file, the reader never crashes, its errors are one
// line, its changes come in time order, and asked again after its end or error it says the
// same. It reads the same changes, end and error through a 16-byte buffer, through one of a
// size the input picks and through the usual one, except where a token is too long for the
// smaller buffer: that one then stops there, with that error, after a beginning of the same
// changes. And where the reader takes gzip, a compressed copy of the file reads as the file.
//
// The input: a byte of choices (bit 0: also read a gzip copy; bit 1: a line naming the signal
// follows; bits 2-7: the middle buffer's size), with gzip a byte for the size of the copy's
// blocks, then the name's line when chosen, then the file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/byte_reader.h"
#include "fuzz/changes.h"
#include "fuzz/check.h"
#include "fuzz/gzip_stored.h"
#include "fuzz/memory_file.h"
#include "lines/line_source.h"
#include "lines/vcd/vcd_foreign.h"
#include "lines/vcd/vcd_source.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::escaped;

// The file the reader opens: a file in memory, rewritten for each reading.
qx_fuzz::MemoryFile& file() {
  static qx_fuzz::MemoryFile* const memory = new qx_fuzz::MemoryFile("qx_fuzz_vcd");
  return *memory;
}

struct Reading {
  bool opened = false;
  std::string open_error;
  lines::TimeBase base;
  std::uint8_t initial = 1;
  std::vector<lines::LineEvent> changes;
  lines::LineStatus last = lines::LineStatus::end;
  std::uint64_t end = 0;
  std::string error;

  const std::string& any_error() const { return opened ? error : open_error; }
};

std::string describe(const Reading& reading) {
  if (!reading.opened) return "not opened: " + escaped(reading.open_error);
  std::string text = "time base " + std::to_string(reading.base.numerator) + "/" +
                     std::to_string(reading.base.denominator) + ", initial " +
                     std::to_string(reading.initial) + ", " +
                     std::to_string(reading.changes.size()) + " changes";
  for (std::size_t i = 0; i < reading.changes.size() && i < 8; ++i) {
    text += ' ';
    text += std::to_string(reading.changes[i].level);
    text += '@';
    text += std::to_string(reading.changes[i].time);
  }
  if (reading.last == lines::LineStatus::end)
    return text + ", end at " + std::to_string(reading.end);
  return text + ", error: " + escaped(reading.error);
}

void check_message(const std::string& message, const char* what) {
  check(qx_fuzz::one_line(message), std::string(what) + " is not one line: " + escaped(message));
}

// The file as it is now, opened as `name` and read to its end or error through `buffer` bytes.
Reading read(const std::string& name, std::size_t buffer, std::size_t file_bytes) {
  Reading reading;
  std::string error;
  const std::unique_ptr<lines::LineSource> source = lines::open_vcd(name, error, buffer);
  if (source == nullptr) {
    check_message(error, "the error of open_vcd");
    reading.open_error = error;
    return reading;
  }
  reading.opened = true;
  reading.base = source->time_base();
  reading.initial = source->initial_level();
  check(reading.base.numerator != 0 && reading.base.denominator != 0, "a time base of zero");
  check(reading.initial <= 1, "initial level " + std::to_string(reading.initial));
  check(source->timing() == lines::LineTiming::recorded, "a recording that is not recorded");
  std::uint64_t done_before = 0;
  for (;;) {
    lines::LineEvent event;
    const lines::LineStatus status = source->next(event);
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    if (source->progress(done, total)) {
      check(done <= total && done >= done_before, "progress " + std::to_string(done) + " of " +
                                                      std::to_string(total) + " after " +
                                                      std::to_string(done_before));
      done_before = done;
    }
    if (status == lines::LineStatus::change) {
      qx_fuzz::take_change(reading.changes, event);
      // Each change takes a value and a separator of the file at least.
      check(reading.changes.size() <= file_bytes,
            "more changes than the file has bytes: " + describe(reading));
      continue;
    }
    check(status != lines::LineStatus::pending, "a recording said pending");
    reading.last = status;
    if (status == lines::LineStatus::end) {
      reading.end = event.time;
      check(reading.changes.empty() || reading.end >= reading.changes.back().time,
            "the end before the last change: " + describe(reading));
    } else {
      reading.error = source->error();
      check_message(reading.error, "the error of next()");
    }
    lines::LineEvent again;
    const lines::LineStatus repeated = source->next(again);
    check(repeated == status, "asked again after its end or error, it said otherwise");
    check(status != lines::LineStatus::end || again.time == reading.end,
          "asked again, a different end");
    check(status != lines::LineStatus::error || source->error() == reading.error,
          "asked again, a different error: " + escaped(source->error()));
    return reading;
  }
}

// Whether line `number` of `text` starts a run of at least `length` bytes without white
// space (the separators of a VCD file).
bool has_token_of(const std::string& text, std::uint64_t number, std::size_t length) {
  const auto space = [](char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  };
  std::uint64_t line = 1;
  std::size_t run = 0;
  for (const char c : text) {
    if (space(c)) {
      if (line == number && run >= length) return true;
      run = 0;
      if (c == '\n') ++line;
      if (line > number) return false;
      continue;
    }
    // A token belongs to the line it starts on.
    if (run > 0 || line == number) ++run;
  }
  return line == number && run >= length;
}

// Whether `text` starts as a gzip file does.
bool compressed(const std::string& text) {
  return text.size() >= 2 && text[0] == '\x1f' && text[1] == '\x8b';
}

// The error says a token at some line is too long, and one that long starts there. Of a
// compressed file (one that starts as gzip does) the text is not known here: its word is
// taken.
bool stopped_at_long_token(const Reading& reading, const std::string& name, const std::string& text,
                           std::size_t buffer) {
  const std::string& error = reading.any_error();
  const std::string prefix = name + ":";
  const std::string suffix = ": token too long";
  if (error.size() <= prefix.size() + suffix.size() ||
      error.compare(0, prefix.size(), prefix) != 0 ||
      error.compare(error.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string number =
      error.substr(prefix.size(), error.size() - prefix.size() - suffix.size());
  if (number.empty() || number.size() > 18 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return compressed(text) || has_token_of(text, std::stoull(number), buffer);
}

bool same_changes(const std::vector<lines::LineEvent>& a, const std::vector<lines::LineEvent>& b,
                  std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i].time != b[i].time || a[i].level != b[i].level) return false;
  }
  return true;
}

// `other` reads as `reference` does, or stopped at a token too long for its `buffer` after a
// beginning of the same changes.
void expect_same(const Reading& reference, const Reading& other, std::size_t buffer,
                 const std::string& name, const std::string& text, const std::string& what) {
  const std::string both =
      what + "\n  reference: " + describe(reference) + "\n  other:     " + describe(other);
  if (other.opened && reference.opened) {
    check(other.base.numerator == reference.base.numerator &&
              other.base.denominator == reference.base.denominator,
          "a different time base: " + both);
    check(other.initial == reference.initial, "a different initial level: " + both);
  }
  if (stopped_at_long_token(other, name, text, buffer)) {
    check(other.changes.size() <= reference.changes.size() &&
              same_changes(other.changes, reference.changes, other.changes.size()),
          "stopped at a long token, but not after the same changes: " + both);
    return;
  }
  const bool same = other.opened == reference.opened && other.open_error == reference.open_error &&
                    other.changes.size() == reference.changes.size() &&
                    same_changes(other.changes, reference.changes, other.changes.size()) &&
                    other.last == reference.last && other.end == reference.end &&
                    other.error == reference.error;
  check(same, "a different reading: " + both);
}

constexpr std::size_t kSmallBuffer = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx_fuzz::ByteReader input(data, size);
  const std::uint8_t choices = input.byte();
  const bool gzip = (choices & 1) != 0;
  const bool named = (choices & 2) != 0;
  const std::size_t middle = kSmallBuffer + 1 + (choices >> 2) * 61u;
  std::size_t block = gzip ? input.byte() : 0;
  if (gzip && block == 0) block = 65535;
  std::string name = file().path();
  if (named) {
    // A name comes from the environment: it ends at a NUL.
    const std::string signal = input.line(64);
    name += "#" + signal.substr(0, signal.find('\0'));
  }
  const std::string text = input.rest();

  file().write(text);
  const Reading reference = read(name, lines::kVcdBufferBytes, text.size());
  const Reading small = read(name, kSmallBuffer, text.size());
  const Reading between = read(name, middle, text.size());
  const std::string what = "the file " + escaped(text);
  expect_same(reference, small, kSmallBuffer, file().path(), text, what + " through 16 bytes");
  expect_same(reference, between, middle, file().path(), text,
              what + " through " + std::to_string(middle) + " bytes");

  if (gzip) {
    file().write(qx_fuzz::gzip_stored(text, block));
    const Reading unpacked = read(name, lines::kVcdBufferBytes, text.size() + 32);
    const Reading unpacked_small = read(name, kSmallBuffer, text.size() + 32);
    // A file that is itself compressed reads as what it holds, not as its own bytes; a file
    // of another format says what it is, and that gunzip comes first.
    if (lines::gzip_available() && !compressed(text)) {
      Reading expected = reference;
      const std::string head = text.substr(0, lines::vcd::kPeekBytes);
      const std::string foreign = lines::vcd::foreign_format(head, file().path());
      if (!reference.opened && !foreign.empty() && reference.open_error.ends_with(foreign)) {
        expected.open_error.replace(reference.open_error.size() - foreign.size(), foreign.size(),
                                    lines::vcd::packed_foreign_format(head, file().path()));
      }
      expect_same(expected, unpacked, lines::kVcdBufferBytes, file().path(), text,
                  what + " compressed");
      expect_same(expected, unpacked_small, kSmallBuffer, file().path(), text,
                  what + " compressed, through 16 bytes");
    }
  }
  return 0;
}
