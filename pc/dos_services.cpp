/*
 * Backs the program's file and memory calls with stdio and calloc, using small handles that index
 * m_files. Alongside, it publishes the newest block and file descriptor in m_holdings, from which
 * write_held_text() can write the text out without stdio or the heap. The order of the updates to
 * m_holdings matters, because a signal may arrive between any two of them. Text kept by
 * keep_text() is tied to both its handle and its block, and is forgotten when either goes.
 */
#include "pc/dos_services.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {
// Not owned: the installed object must outlive the calls made through it.
DosServices* g_dos_services = nullptr;

// The program's output lines: this many bytes, each but the last followed by CR LF.
constexpr std::size_t kLineBytes = 80;

// All of `count` bytes at `offset`; false when the file refuses them.
bool write_at(int fd, const char* data, std::size_t count, off_t offset) {
  // pwrite may take only part of the bytes, so the rest is retried further on. It leaves the
  // descriptor's own position alone, which the stdio stream on the same file depends on.
  while (count > 0) {
    const ssize_t done = ::pwrite(fd, data, count, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    count -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}
}  // namespace

bool write_held_text(const DosHoldings& holdings) {
  const std::uint8_t* block = holdings.block.load();
  const std::size_t bytes = holdings.block_bytes.load();
  const int fd = holdings.file_fd.load();
  if (block == nullptr || fd < 0) return false;
  std::size_t count = 0;
  while (count < bytes && block[count] != 0) ++count;
  const char* text = reinterpret_cast<const char*>(block);
  off_t offset = 0;
  // Strictly greater, so a last line of exactly 80 bytes gets no CR LF. 200 bytes of text go out
  // as lines at offsets 0, 82 and 164, and the file is cut to 204 bytes.
  while (count > kLineBytes) {
    if (!write_at(fd, text, kLineBytes, offset) || !write_at(fd, "\r\n", 2, offset + kLineBytes)) {
      return false;
    }
    text += kLineBytes;
    count -= kLineBytes;
    offset += kLineBytes + 2;
  }
  if (!write_at(fd, text, count, offset)) return false;
  // Drops whatever the file held beyond the text.
  return ::ftruncate(fd, offset + static_cast<off_t>(count)) == 0;
}

void install_dos_services(DosServices* services) {
  g_dos_services = services;
}

DosServices& dos_services() {
  if (g_dos_services == nullptr) std::abort();
  return *g_dos_services;
}

DosServices::~DosServices() {
  // Withdrawn before the files close, so that a signal handler does not find a closed descriptor,
  // or one reused since.
  m_holdings.file_fd = -1;
  for (std::FILE*& file : m_files) {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
}

std::int16_t DosServices::file_create(const char* name) {
  for (int handle = 0; handle < kMaxFiles; ++handle) {
    if (m_files[handle] != nullptr) continue;
    const std::string host_name = m_host_name != nullptr ? m_host_name(name) : name;
    m_files[handle] = std::fopen(host_name.c_str(), "wb");
    if (m_files[handle] == nullptr) {
      failed("cannot create");
      return -1;
    }
    m_holdings.file_fd = fileno(m_files[handle]);
    return static_cast<std::int16_t>(handle);
  }
  // All slots are taken and no system call has failed, so errno is set by hand for failed() to
  // report.
  errno = EMFILE;
  failed("cannot create");
  return -1;
}

std::uint16_t DosServices::file_write(std::int16_t handle, const void* data, std::uint16_t count) {
  if (handle < 0 || handle >= kMaxFiles || m_files[handle] == nullptr) return 0;
  const std::size_t written = std::fwrite(data, 1, count, m_files[handle]);
  if (written != count) failed("cannot write");
  return static_cast<std::uint16_t>(written);
}

void DosServices::keep_text(std::int16_t handle, const std::uint8_t* text,
                            const std::uint16_t* count, std::uint16_t line_length) {
  if (handle < 0 || handle >= kMaxFiles || m_files[handle] == nullptr || text == nullptr) return;
  m_kept.keep(fileno(m_files[handle]), text, count, line_length);
  m_kept_handle = handle;
  m_kept_block = text;
}

bool DosServices::file_close(std::int16_t handle) {
  if (handle < 0 || handle >= kMaxFiles || m_files[handle] == nullptr) return false;
  // Must come before the close, as the kept text writes to this file's descriptor.
  if (handle == m_kept_handle) m_kept.forget();
  std::FILE* file = m_files[handle];
  m_files[handle] = nullptr;
  // What the file's buffer still holds is written here: a failure now is one of writing.
  errno = 0;
  // ferror also catches a write that failed earlier, even if this flush succeeds. In that case
  // errno is still 0 and failed() says just "failed".
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  if (!flushed) failed("cannot write");
  if (m_holdings.file_fd == fileno(file)) m_holdings.file_fd = -1;
  const bool closed = std::fclose(file) == 0;
  if (!closed) failed("cannot close");
  return closed && flushed;
}

void DosServices::failed(const char* call) {
  // The first failure stays: a "cannot close" following a "cannot write" is dropped.
  if (!m_file_error.empty()) return;
  m_file_error = std::string(call) + ": " + (errno != 0 ? std::strerror(errno) : "failed");
}

void* DosServices::allocate(std::size_t bytes) {
  if (bytes > m_memory_limit) return nullptr;
  void* block = std::calloc(1, bytes);
  if (block != nullptr) {
    // The size is 0 while the pointer changes, so the new block is never paired with the old one's
    // size. calloc's zero fill is what lets write_held_text() find the end of the text.
    m_holdings.block_bytes = 0;
    m_holdings.block = static_cast<std::uint8_t*>(block);
    m_holdings.block_bytes = bytes;
  }
  return block;
}

void DosServices::release(void* block) {
  if (block != nullptr && block == m_kept_block) m_kept.forget();
  // Only the newest block is published; releasing an older one leaves the holdings as they are.
  if (block != nullptr && m_holdings.block == block) {
    m_holdings.block = nullptr;
    m_holdings.block_bytes = 0;
  }
  std::free(block);
}

}  // namespace pc
