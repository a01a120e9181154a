// A file in memory that a reader opens by its path, rewritten for each input.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "fuzz/check.h"

namespace qx_fuzz {

class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : m_fd(::memfd_create(name, MFD_CLOEXEC)) {
    check(m_fd >= 0, "memfd_create failed");
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  const std::string& path() const { return m_path; }
  void write(const std::string& bytes) {
    check(::ftruncate(m_fd, 0) == 0, "ftruncate failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote =
          ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      check(wrote > 0, "pwrite failed");
      done += static_cast<std::size_t>(wrote);
    }
  }

 private:
  int m_fd;
  std::string m_path;
};

}  // namespace qx_fuzz
