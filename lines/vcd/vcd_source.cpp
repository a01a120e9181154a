/*
 * Opens a recording and turns failures, exceptions included, into error text. The path is split
 * from the signal, the file opened, and its descriptor handed to a source, which is returned only
 * once its header has been read. The fail methods set the message and the failed flag together and
 * return false, so a caller can fail and return in one statement.
 */
#include "lines/vcd/vcd_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "lines/named_path.h"
#include "lines/vcd/vcd_reader.h"

namespace lines {
namespace {

constexpr std::size_t kMinBufferBytes = 16;

}  // namespace

namespace vcd {

bool VcdSource::fail(std::uint64_t line, const std::string& reason) {
  m_error = m_name + ":" + std::to_string(line) + ": " + reason;
  m_failed = true;
  return false;
}

bool VcdSource::fail(const std::string& reason) {
  m_error = m_name + ": " + reason;
  m_failed = true;
  return false;
}

void VcdSource::fail_on_exception(const std::exception* exception) {
  // Set first, so the source counts as failed even if building the message throws.
  m_failed = true;
  try {
    const bool memory = exception == nullptr || dynamic_cast<const std::bad_alloc*>(exception);
    m_error = m_name + ": " + (memory ? std::string(kOutOfMemory) : exception->what());
  } catch (...) {
    m_error = kOutOfMemory;
  }
}

bool VcdSource::fail_tokens() {
  // A fault line of 0 means no line applies, so the message names only the file.
  if (m_tokens.fault_line() != 0) return fail(m_tokens.fault_line(), m_tokens.fault());
  return fail(m_tokens.fault());
}

}  // namespace vcd

bool gzip_available() {
#ifdef QX_HAVE_ZLIB
  return true;
#else
  return false;
#endif
}

std::unique_ptr<LineSource> open_vcd(const std::string& path_and_signal, std::string& error,
                                     std::size_t buffer_bytes) {
  // Declared outside the try so that the handlers can still name the file.
  std::string path = path_and_signal;
  try {
    std::string signal;
    bool named = false;
    if (!split_named_path(path_and_signal, path, signal, named, "signal", error)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = printable_name(path) + ": cannot open: " + std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<vcd::VcdSource> source;
    // Until adopt() below, no object owns the descriptor, so a throw here must close it by hand.
    try {
      source = std::make_unique<vcd::VcdSource>(printable_name(path),
                                                std::max(buffer_bytes, kMinBufferBytes));
    } catch (...) {
      ::close(fd);
      throw;
    }
    source->adopt(fd);
    if (!source->read_header(signal, named)) {
      error = source->error();
      return nullptr;
    }
    return source;
  } catch (const std::exception& exception) {
    const bool memory = dynamic_cast<const std::bad_alloc*>(&exception) != nullptr;
    try {
      error = printable_name(path) + ": " + (memory ? vcd::kOutOfMemory : exception.what());
    } catch (...) {
      error = vcd::kOutOfMemory;
    }
  } catch (...) {
    error = vcd::kOutOfMemory;
  }
  return nullptr;
}

}  // namespace lines
