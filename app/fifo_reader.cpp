#include "app/fifo_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace app {

std::string fifo_wait_notice(const std::string& name) {
  return name + ": waiting for the FIFO's reader (reception starts once one opens it)";
}

bool names_fifo(const std::string& path) {
  struct stat target {};
  return ::stat(path.c_str(), &target) == 0 && S_ISFIFO(target.st_mode);
}

int open_fifo_for_writing(const std::string& path, const std::string& name,
                          const FifoWaiting& waiting) {
  // A FIFO with a reader opens at once; without one, the wait is said before it begins.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  if (errno != ENXIO) return -1;
  if (waiting) waiting(fifo_wait_notice(name));
  // (A signal that ends the wait ends the program before reception, as it does any wait
  // then: its handler does not return here.)
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace app
