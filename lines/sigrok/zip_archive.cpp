/*
 * Lists the members of a zip archive and finds where their data lies. ZipFile has to be opened
 * first; after that it is read only by offset. walk_zip_directory() locates the end record at the
 * tail of the file, checks the place it gives, then streams the entries through a FileCursor to
 * the visitor. walk_zip_local_headers() needs no directory and steps from one local header to the
 * next from offset 0. zip_data_offset() turns a member from either walk into the start of its
 * stored bytes.
 */
#include "lines/sigrok/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace lines {
namespace {

constexpr std::size_t kCursorBytes = 64 << 10;
// The largest comment after the end record.
constexpr std::uint64_t kMaxCommentBytes = 0xffff;

// Reads a file from an offset on, a buffer's worth at a time.
class FileCursor {
 public:
  // Holds the file by reference, so the file must outlive the cursor. The buffer starts empty and
  // the first read() or skip() fills it.
  FileCursor(const ZipFile& file, std::uint64_t offset)
      : m_file(file), m_offset(offset), m_buffer(kCursorBytes) {}
  // Copies across buffer ends: with 10 bytes left and 46 wanted, it takes 10, refills and takes
  // 36. A false may leave `out` partly filled and the position moved, so the walk stops at the
  // first one.
  bool read(void* out, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      if (m_pos == m_len && !refill()) return false;
      const std::size_t part = std::min(size, m_len - m_pos);
      std::memcpy(at, m_buffer.data() + m_pos, part);
      m_pos += part;
      at += part;
      size -= part;
    }
    return true;
  }
  bool skip(std::size_t size) {
    while (size > 0) {
      if (m_pos == m_len && !refill()) return false;
      const std::size_t part = std::min(size, m_len - m_pos);
      m_pos += part;
      size -= part;
    }
    return true;
  }

 private:
  bool refill() {
    // An offset past the end counts as nothing left instead of wrapping around.
    const std::uint64_t left = m_file.size() > m_offset ? m_file.size() - m_offset : 0;
    m_len = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_buffer.size()));
    m_pos = 0;
    if (m_len == 0 || !m_file.read_at(m_buffer.data(), m_len, m_offset)) return false;
    m_offset += m_len;
    return true;
  }

  const ZipFile& m_file;
  std::uint64_t m_offset;  // of the byte after the buffer
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
};

// Leaves out the entry's name and times; the name goes to the visitor as its own argument.
ZipMember member_of(const ZipEntry& entry) {
  ZipMember member;
  member.offset = entry.offset;
  member.bytes = entry.bytes;
  member.stored_bytes = entry.stored_bytes;
  member.crc = entry.crc;
  member.method = entry.method;
  return member;
}

// Where the directory is, from the end record (found in the file's last 64 KiB and 22 bytes,
// its comment at most) and, when it has them, the zip64 records before it; `end_offset` that
// of the end record.
ZipDirectory find_directory(const ZipFile& file, ZipDirectoryPlace& place,
                            std::uint64_t& end_offset) {
  // The locator's bytes are included so that a zip64 locator is still in the buffer when the
  // comment has its full length.
  const std::uint64_t tail = std::min<std::uint64_t>(
      file.size(), kZipDirectoryEndBytes + kZipDirectoryEnd64LocatorBytes + kMaxCommentBytes);
  std::vector<std::uint8_t> last(static_cast<std::size_t>(tail));
  if (tail < kZipDirectoryEndBytes || !file.read_at(last.data(), last.size(), file.size() - tail)) {
    return ZipDirectory::missing;
  }
  // One past the last place where an end record fits, as the loop decrements before it looks. In a
  // file of 100 bytes it starts at 79 and first tries 78.
  std::size_t end = last.size() - kZipDirectoryEndBytes + 1;
  bool located = false;
  while (end-- > 0) {
    std::size_t comment = 0;
    // Searching backwards, the signature alone may be chance bytes in a comment, so the comment
    // length must also fit in what follows the record.
    if (read_zip_directory_end(&last[end], place, comment) &&
        end + kZipDirectoryEndBytes + comment <= tail) {
      located = true;
      break;
    }
  }
  if (!located) return ZipDirectory::missing;
  end_offset = file.size() - tail + end;
  std::uint64_t end64 = 0;
  // The locator lies directly before the end record. Once it is recognised, the zip64 record must
  // read too, and its values replace those of the end record.
  if (end >= kZipDirectoryEnd64LocatorBytes &&
      read_zip_directory_end64_locator(&last[end - kZipDirectoryEnd64LocatorBytes], end64)) {
    std::uint8_t record[kZipDirectoryEnd64Bytes];
    if (!file.read_at(record, sizeof record, end64) || !read_zip_directory_end64(record, place)) {
      return ZipDirectory::inconsistent;
    }
  }
  // The start is compared first so that the subtraction cannot wrap. The entry count is bounded by
  // the smallest entry: a directory of 100 bytes has room for two at 46 bytes each, so a false
  // count cannot drive the walk.
  if (place.start > end_offset || place.bytes > end_offset - place.start ||
      place.entries > place.bytes / kZipDirectoryEntryBytes) {
    return ZipDirectory::inconsistent;
  }
  return ZipDirectory::read;
}

}  // namespace

ZipFile::~ZipFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool ZipFile::open(const std::string& path, std::string& reason) {
  // (Without waiting for a FIFO's writer: a pipe is refused.)
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Either call may have failed; errno is that of the one that did. The descriptor of a refused
  // file stays in m_fd until the destructor closes it.
  struct stat info {};
  if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
    reason = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    m_not_a_file = true;
    reason = S_ISFIFO(info.st_mode)   ? "a pipe"
             : S_ISDIR(info.st_mode)  ? "a directory"
             : S_ISSOCK(info.st_mode) ? "a socket"
                                      : "a device";
    return false;
  }
  m_size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool ZipFile::read_at(void* out, std::size_t size, std::uint64_t offset) const {
  auto* at = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    // pread leaves the shared file position alone and may return fewer bytes than asked, hence the
    // loop. Zero means the file ended early.
    const ssize_t got = ::pread(m_fd, at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

ZipDirectory walk_zip_directory(const ZipFile& file, const ZipVisit& visit) {
  ZipDirectoryPlace place;
  std::uint64_t end_offset = 0;
  const ZipDirectory found = find_directory(file, place, end_offset);
  if (found != ZipDirectory::read) return found;
  FileCursor cursor(file, place.start);
  // Both buffers live outside the loop so that their memory is reused. The visitor gets a
  // reference to `name`, which the next entry overwrites.
  std::string name;
  std::vector<std::uint8_t> extra;
  for (std::uint64_t i = 0; i < place.entries; ++i) {
    std::uint8_t record[kZipDirectoryEntryBytes];
    ZipEntry entry;
    std::size_t name_bytes = 0;
    std::size_t extra_bytes = 0;
    std::size_t comment_bytes = 0;
    if (!cursor.read(record, sizeof record) ||
        !read_zip_directory_entry(record, entry, name_bytes, extra_bytes, comment_bytes)) {
      return ZipDirectory::inconsistent;
    }
    name.resize(name_bytes);
    extra.resize(extra_bytes);
    // Name, extra field and comment follow the fixed part in this order, and all must be consumed
    // for the cursor to stand at the next entry. The extra field supplies sizes and offsets that
    // did not fit in 32 bits.
    if (!cursor.read(name.data(), name.size()) || !cursor.read(extra.data(), extra.size()) ||
        !cursor.skip(comment_bytes) || !read_zip64_extra(extra.data(), extra.size(), entry)) {
      return ZipDirectory::inconsistent;
    }
    visit(name, member_of(entry));
  }
  return ZipDirectory::read;
}

bool walk_zip_local_headers(const ZipFile& file, const ZipVisit& visit) {
  std::uint64_t offset = 0;
  std::size_t members = 0;
  std::string name;
  for (;;) {
    std::uint8_t header[kZipLocalHeaderBytes];
    ZipEntry entry;
    std::size_t name_bytes = 0;
    std::size_t extra_bytes = 0;
    // Ends the walk at anything that is no local header, such as a directory, and at a header
    // whose sizes are not given in it.
    if (!file.read_at(header, sizeof header, offset) ||
        !read_zip_local_header(header, offset, entry, name_bytes, extra_bytes)) {
      break;
    }
    name.resize(name_bytes);
    // With a 30-byte header, a name of 8, no extra field and 100 stored bytes, a member at 0 ends
    // at 138, where the next header is expected.
    const std::uint64_t end =
        offset + sizeof header + name_bytes + extra_bytes + entry.stored_bytes;
    if (end > file.size() || !file.read_at(name.data(), name.size(), offset + sizeof header)) {
      break;  // it was being written
    }
    visit(name, member_of(entry));
    ++members;
    offset = end;
  }
  return members > 0;
}

bool zip_data_offset(const ZipFile& file, const ZipMember& member, std::uint64_t& offset) {
  std::uint8_t header[kZipLocalHeaderBytes];
  std::size_t name_bytes = 0;
  std::size_t extra_bytes = 0;
  // The lengths come from the local header, as its extra field may differ in length from the one
  // in the directory. `offset` is untouched on false.
  if (!file.read_at(header, sizeof header, member.offset) ||
      !read_zip_local_lengths(header, name_bytes, extra_bytes)) {
    return false;
  }
  offset = member.offset + sizeof header + name_bytes + extra_bytes;
  return true;
}

}  // namespace lines
