// A preload for the tests of running out of memory (LD_PRELOAD): malloc, calloc and realloc
// fail as an exhausted heap makes them fail, where the environment says, once the program
// under test has begun (its first setlocale(), which qx_read calls first thing): so each of
// its allocations can be made to fail in turn, whatever it is for.
//
//   FAILING_ALLOC_AT=N      the N-th allocation (from 1) fails, the others do not
//   FAILING_ALLOC_OVER=B    every allocation of more than B bytes fails
//   FAILING_ALLOC_COUNT=F   the number of allocations made is written to file F at the end
//
// (glibc's own entry points do the allocating; no other allocator is wrapped.)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* block, std::size_t bytes);
}

namespace {

bool g_armed = false;
bool g_read = false;
long g_at = 0;
unsigned long g_over = 0;
const char* g_count_file = nullptr;
long g_count = 0;

void read_settings() {
  g_read = true;
  if (const char* at = std::getenv("FAILING_ALLOC_AT")) g_at = std::atol(at);
  if (const char* over = std::getenv("FAILING_ALLOC_OVER"))
    g_over = std::strtoul(over, nullptr, 10);
  g_count_file = std::getenv("FAILING_ALLOC_COUNT");
}

void write_count() {
  const int fd = ::open(g_count_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", g_count);
  [[maybe_unused]] const ssize_t written = ::write(fd, text, static_cast<std::size_t>(length));
  ::close(fd);
}

// Whether this allocation of `bytes` fails.
bool fails(std::size_t bytes) {
  if (!g_armed) return false;
  ++g_count;
  if ((g_at > 0 && g_count == g_at) || (g_over > 0 && bytes > g_over)) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

char* setlocale(int category, const char* locale) {
  using Setlocale = char* (*)(int, const char*);
  static Setlocale real = reinterpret_cast<Setlocale>(dlsym(RTLD_NEXT, "setlocale"));
  if (!g_read) {
    read_settings();
    if (g_count_file != nullptr) std::atexit(write_count);
  }
  char* result = real(category, locale);
  g_armed = true;
  return result;
}

void* malloc(std::size_t bytes) {
  return fails(bytes) ? nullptr : __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes) {
  return fails(count * bytes) ? nullptr : __libc_calloc(count, bytes);
}
void* realloc(void* block, std::size_t bytes) {
  return fails(bytes) ? nullptr : __libc_realloc(block, bytes);
}

}  // extern "C"
