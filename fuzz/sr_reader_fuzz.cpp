// The sigrok session reader on any file, and on sessions of any sample layout. Whatever the
// file, the reader never crashes, its errors are one line, its changes come in time order,
// and asked again after its end or error it says the same. A well-formed session of samples
// of 1 to 16 bytes, the line in any of their bits, cut into chunks stored or deflated, reads
// exactly as its samples say, sample by sample: every change at its sample, and the end after
// the last sample.
//
// The input: a byte of choices (bit 0: a session made of what follows; else the rest is the
// file itself). For a made session: a byte for the sample's size (1 + byte % 16), a byte for
// the channel (byte % the sample's bits), a byte for the number of chunks (1 + byte % 4), a
// byte whose bits 0-3 store (1) or deflate (0) each chunk, then the samples (whole samples
// only, cut into chunks as evenly as whole samples allow).
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/byte_reader.h"
#include "fuzz/changes.h"
#include "fuzz/check.h"
#include "fuzz/memory_file.h"
#include "lines/line_source.h"
#include "lines/sigrok/sr_source.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::escaped;

// A file of the fuzzer's own, rewritten for each input: the path a session is written to.
const std::string& session_path() {
  static const std::string* const path = new std::string(
      (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
      "/qx_fuzz_sr_" + std::to_string(::getpid()) + ".sr");
  return *path;
}

// The input itself as the file: in memory.
std::string memory_file(const std::string& bytes) {
  static qx_fuzz::MemoryFile* const memory = new qx_fuzz::MemoryFile("qx_fuzz_sr");
  memory->write(bytes);
  return memory->path();
}

struct Reading {
  std::vector<lines::LineEvent> changes;
  lines::LineStatus last = lines::LineStatus::end;
  std::uint64_t end = 0;
  std::string error;
};

void check_message(const std::string& message, const char* what) {
  check(qx_fuzz::one_line(message), std::string(what) + " is not one line: " + escaped(message));
}

// The source read to its end or error, with the properties every reading has.
Reading read(lines::LineSource& source) {
  Reading reading;
  check(source.timing() == lines::LineTiming::recorded, "a recording that is not recorded");
  for (;;) {
    lines::LineEvent event;
    const lines::LineStatus status = source.next(event);
    if (status == lines::LineStatus::change) {
      qx_fuzz::take_change(reading.changes, event);
      continue;
    }
    check(status != lines::LineStatus::pending, "a recording said pending");
    reading.last = status;
    if (status == lines::LineStatus::end) {
      reading.end = event.time;
    } else {
      reading.error = source.error();
      check_message(reading.error, "the error of next()");
    }
    lines::LineEvent again;
    check(source.next(again) == status, "asked again after its end or error, it said otherwise");
    check(status != lines::LineStatus::end || again.time == reading.end,
          "asked again, a different end");
    return reading;
  }
}

// The file as it is: opened or refused in one line, and read.
void read_file(const std::string& bytes) {
  const std::string path = memory_file(bytes);
  std::string error;
  const std::unique_ptr<lines::LineSource> source = lines::open_sr(path, error);
  if (source == nullptr) {
    check_message(error, "the error of open_sr");
    return;
  }
  read(*source);
}

// A session made of the input's samples, and the changes they hold, sample by sample.
void read_made_session(qx_fuzz::ByteReader& input) {
  const unsigned unit_size = 1 + input.byte() % 16;
  const unsigned channel = input.byte() % (unit_size * 8);
  const unsigned chunks = 1 + input.byte() % 4;
  const std::uint8_t stored = input.byte();
  std::string samples = input.rest();
  samples.resize(samples.size() / unit_size * unit_size);
  const std::size_t count = samples.size() / unit_size;

  std::string metadata =
      "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" +
      std::to_string(unit_size * 8) + "\nsamplerate=1 MHz\ntotal analog=0\n";
  for (unsigned i = 0; i < unit_size * 8; ++i) {
    metadata += "probe" + std::to_string(i + 1) + "=D" + std::to_string(i) + "\n";
  }
  metadata += "unitsize=" + std::to_string(unit_size) + "\n";
  static const std::string version = "2";
  int zip_error = 0;
  zip_t* zip = zip_open(session_path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error);
  check(zip != nullptr, "zip_open failed");
  enum class Packing { stored, deflated };
  const auto add = [zip](const std::string& name, const char* data, std::size_t size,
                         Packing packing) {
    zip_source_t* source = zip_source_buffer(zip, data, size, 0);
    check(source != nullptr, "zip_source_buffer failed");
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
    check(index >= 0, "zip_file_add failed");
    check(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                   packing == Packing::stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                   0) == 0,
          "zip_set_file_compression failed");
  };
  add("version", version.data(), version.size(), Packing::stored);
  add("metadata", metadata.data(), metadata.size(), Packing::deflated);
  // libsigrok writes no chunk for no samples.
  const unsigned used = count == 0 ? 0 : (count < chunks ? static_cast<unsigned>(count) : chunks);
  std::size_t first = 0;
  for (unsigned i = 0; i < used; ++i) {
    const std::size_t next = count * (i + 1) / used;
    add("logic-1-" + std::to_string(i + 1), samples.data() + first * unit_size,
        (next - first) * unit_size, (stored >> i & 1) != 0 ? Packing::stored : Packing::deflated);
    first = next;
  }
  check(zip_close(zip) == 0, "zip_close failed");

  // The session goes with this input (after the reader, which is made below).
  struct Remove {
    ~Remove() { std::remove(session_path().c_str()); }
  } remove;
  std::string error;
  const std::string name = session_path() + "#D" + std::to_string(channel);
  const std::unique_ptr<lines::LineSource> source = lines::open_sr(name, error);
  if (source == nullptr) {
    check_message(error, "the error of open_sr");
    // A session without samples may be refused; one with them must open.
    check(count == 0, "a well-formed session refused: " + escaped(error));
    return;
  }
  const Reading reading = read(*source);
  check(reading.last == lines::LineStatus::end,
        "a well-formed session failed: " + escaped(reading.error));
  check(reading.end == count, "the end at " + std::to_string(reading.end) + ", not after the " +
                                  std::to_string(count) + " samples");
  // The line as the samples say, high before the first.
  std::vector<lines::LineEvent> expected;
  std::uint8_t level = 1;
  const auto bit = static_cast<std::uint8_t>(1u << (channel % 8));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t now = (samples[i * unit_size + channel / 8] & bit) != 0 ? 1 : 0;
    if (now != level) expected.push_back({i, now});
    level = now;
  }
  check(reading.changes.size() == expected.size(), std::to_string(reading.changes.size()) +
                                                       " changes, not the samples' " +
                                                       std::to_string(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    check(reading.changes[i].time == expected[i].time &&
              reading.changes[i].level == expected[i].level,
          "change " + std::to_string(i) + " is " + std::to_string(reading.changes[i].level) + "@" +
              std::to_string(reading.changes[i].time) + ", the samples say " +
              std::to_string(expected[i].level) + "@" + std::to_string(expected[i].time));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx_fuzz::ByteReader input(data, size);
  const std::uint8_t choices = input.byte();
  if ((choices & 1) != 0) {
    read_made_session(input);
  } else {
    read_file(input.rest());
  }
  return 0;
}
