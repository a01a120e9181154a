// The zip archive of a session file, read: its directory, a pass at a time, or, in an archive
// cut short before its directory was written (its writer killed), the local headers of its
// members up to the last whole one. The file is read where it lies, at offsets, so that
// several threads read its members at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lines/sigrok/zip_records.h"

namespace lines {

class ZipFile {
 public:
  ZipFile() = default;
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;
  ~ZipFile();

  // False with `reason` set: "cannot open: ..." when it cannot be opened, or what it is when it
  // is no file (an archive is read from its end): "a pipe", "a directory", "a device".
  bool open(const std::string& path, std::string& reason);
  // After open() failed: whether it was opened but is no file.
  bool not_a_file() const { return m_not_a_file; }
  std::uint64_t size() const { return m_size; }
  // `size` bytes at `offset`; false when the file has not all of them.
  bool read_at(void* out, std::size_t size, std::uint64_t offset) const;

 private:
  int m_fd = -1;
  std::uint64_t m_size = 0;
  bool m_not_a_file = false;
};

// A member of the archive as a walk hands it out: where it lies and how it is stored. Its name
// is handed out beside it, so that what a reader keeps of many members is small.
struct ZipMember {
  std::uint64_t offset = 0;  // of its local header
  std::uint64_t bytes = 0;
  std::uint64_t stored_bytes = 0;  // as the archive holds them
  std::uint32_t crc = 0;
  std::uint16_t method = kZipStored;
};

using ZipVisit = std::function<void(const std::string& name, const ZipMember& member)>;

enum class ZipDirectory {
  read,          // every entry was visited
  missing,       // no end record: no zip archive, or one cut short
  inconsistent,  // an end record whose directory does not read (the entries before the fault
                 // were visited)
};
// The zip library's words for a directory that does not read.
constexpr const char* kZipNotAnArchive = "Not a zip archive";
constexpr const char* kZipInconsistent = "Zip archive inconsistent";

// Calls `visit` for each member the archive's directory lists, in its order.
ZipDirectory walk_zip_directory(const ZipFile& file, const ZipVisit& visit);
// Calls `visit` for each whole member of an archive cut short, which has its members, each
// after its local header, but not the directory that ends a closed archive. False when it has
// none.
bool walk_zip_local_headers(const ZipFile& file, const ZipVisit& visit);
// Where the data of `member` begins (after its local header); false when there is no local
// header there.
bool zip_data_offset(const ZipFile& file, const ZipMember& member, std::uint64_t& offset);

}  // namespace lines
