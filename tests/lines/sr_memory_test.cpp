// A session read in a small address space (ulimit -v): whatever the limit, the reader gives
// the line or one line that says it had not the memory (or the thread) it needed, never an
// abort. Each limit is tried in a child process of its own, from what the child already has
// mapped up to some 24 MiB more.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "line_events.h"
#include "lines/sigrok/sr_source.h"
#include "lines/sigrok/sr_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define QX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

enum Outcome { kRead = 0, kRefused = 1, kWrong = 2 };

// The address space the process has mapped, in bytes.
rlim_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// In the child: the session read under a limit of `extra` bytes more than it has mapped.
[[noreturn]] void read_limited(const std::string& path, rlim_t extra, std::size_t changes) {
  const rlimit limit{mapped_bytes() + extra, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
  std::string error;
  auto source = lines::open_sr(path, error);
  if (source == nullptr) {
    const bool said = error.find('\n') == std::string::npos &&
                      (error.find("not enough memory") != std::string::npos ||
                       error.find("cannot start a thread") != std::string::npos);
    std::fprintf(stderr, "%s\n", error.c_str());
    _exit(said ? kRefused : kWrong);
  }
  const lines_test::Drained read = lines_test::drain(*source);
  if (read.status == lines::LineStatus::error) {
    const std::string& fault = source->error();
    _exit(fault.find("not enough memory") != std::string::npos ? kRefused : kWrong);
  }
  _exit(read.events.size() == changes ? kRead : kWrong);
}

TEST(SrMemory, ASmallAddressSpaceGivesTheLineOrOneLineNeverAnAbort) {
  SKIP_WITHOUT_SIGROK();
#ifdef QX_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer needs more address space than any limit tried";
#endif
  // Ten chunks of 4 Mi samples, a change every 100 ms.
  const std::string path = lines_test::temp_file("", ".sr");
  lines::SrWriter writer;
  ASSERT_TRUE(writer.open(path, 1'000'000)) << writer.error();
  std::size_t changes = 0;
  for (std::uint64_t time = 100'000; time < 40'000'000; time += 100'000, ++changes) {
    ASSERT_TRUE(writer.change(time, changes % 2 == 0 ? 0 : 1));
  }
  ASSERT_TRUE(writer.close(42'000'000)) << writer.error();
  int read = 0;
  int refused = 0;
  for (rlim_t extra = 0; extra <= rlim_t{24} << 20; extra += rlim_t{1} << 20) {
    SCOPED_TRACE(std::to_string(extra >> 20) + " MiB");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) read_limited(path, extra, changes);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), kWrong);
    (WEXITSTATUS(status) == kRead ? read : refused) += 1;
  }
  // The smallest limits are too small, the largest are not.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
  std::remove(path.c_str());
}

}  // namespace
