// Reading a line source to its end, for tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "lines/line_source.h"
#include "lines/sigrok/sigrok_library.h"

namespace lines {

inline bool operator==(const LineEvent& a, const LineEvent& b) {
  return a.time == b.time && a.level == b.level;
}
inline std::ostream& operator<<(std::ostream& out, const LineEvent& event) {
  return out << "{" << event.time << ", " << int{event.level} << "}";
}

}  // namespace lines

namespace lines_test {

struct Drained {
  std::vector<lines::LineEvent> events;
  lines::LineStatus status = lines::LineStatus::change;  // end or error
  std::uint64_t end = 0;                                 // after `end`
};

inline Drained drain(lines::LineSource& source) {
  Drained out;
  lines::LineEvent event;
  for (;;) {
    out.status = source.next(event);
    if (out.status != lines::LineStatus::change) break;
    out.events.push_back(event);
  }
  if (out.status == lines::LineStatus::end) out.end = event.time;
  return out;
}

// A file in the test's temporary directory, named after the running test.
inline std::string temp_file(const std::string& content, const std::string& suffix = ".vcd") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id too: the same suite may run in other build trees at the same time.
  std::string name =
      std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // The process's number too: another build's tests may run beside these, with the same names.
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name + suffix;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The bytes of the file at `path`.
inline std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The standard output of a shell command, and whether it succeeded.
inline bool run(const std::string& command, std::string& out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  out.clear();
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  return ::pclose(pipe) == 0;
}

// Whether `program` is on the PATH.
inline bool have(const char* program) {
  std::string out;
  return run(std::string("command -v ") + program + " >/dev/null 2>&1", out);
}

// The session tests need libsigrok.
#define SKIP_WITHOUT_SIGROK() \
  if (!lines::sigrok_available()) GTEST_SKIP() << "built without libsigrok"

}  // namespace lines_test
