// The session reader on any file. Whatever the file (an archive, a damaged one, one cut short
// at any byte), the reader never crashes, its errors are one line, its changes come in time
// order with levels 0 and 1, and asked again after its end or error it says the same. The
// input is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/check.h"
#include "lines/line_source.h"
#include "lines/sr_source.h"

namespace {

using qx_fuzz::check;
using qx_fuzz::escaped;

// A session's samples are many: only so many changes are read of one.
constexpr std::size_t kMostChanges = 1 << 16;

// The file the reader opens: a file in memory, rewritten for each input.
int memory_file() {
  static const int fd = ::memfd_create("qx_fuzz_session", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create failed");
  return fd;
}

void check_message(const std::string& message, const char* what) {
  check(qx_fuzz::one_line(message), std::string(what) + " is not one line: " + escaped(message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  check(::ftruncate(fd, 0) == 0, "ftruncate failed");
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    check(wrote > 0, "pwrite failed");
    done += static_cast<std::size_t>(wrote);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string error;
  const std::unique_ptr<lines::LineSource> source = lines::open_sr(path, error);
  if (source == nullptr) {
    check_message(error, "the error of open_sr");
    return 0;
  }
  check(source->time_base().denominator != 0, "a sample rate of zero");
  for (const std::string& notice : source->take_notices()) check_message(notice, "a notice");
  lines::LineEvent event;
  lines::LineEvent last{};
  lines::LineStatus status = lines::LineStatus::change;
  for (std::size_t changes = 0; changes < kMostChanges; ++changes) {
    status = source->next(event);
    if (status != lines::LineStatus::change) break;
    check(event.level <= 1, "level " + std::to_string(event.level));
    check(changes == 0 || event.time >= last.time,
          "a change at " + std::to_string(event.time) + " after " + std::to_string(last.time));
    last = event;
  }
  if (status == lines::LineStatus::change) return 0;
  check(status != lines::LineStatus::pending, "a recording said pending");
  if (status == lines::LineStatus::error) check_message(source->error(), "an error");
  lines::LineEvent again;
  check(source->next(again) == status, "asked again after its end or error, it says otherwise");
  if (status == lines::LineStatus::end) {
    check(again.time == event.time, "asked again, another end");
    check(event.time >= last.time, "the end before the last change");
  }
  return 0;
}
