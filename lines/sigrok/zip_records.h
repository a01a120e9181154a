// The records of a zip archive that a session file is made of, as the zip format lays them
// out (all numbers little-endian): a local header before each file's data, and at the end the
// central directory, one entry a file, closed by its end record (with the zip64 records where
// an offset or the number of files outgrows the classic fields). The session writer writes
// them; the session reader (lines/sigrok/zip_archive.h) reads them, the same fields through
// the same layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lines {

constexpr std::uint32_t kZipLocalHeader = 0x04034b50;
constexpr std::size_t kZipLocalHeaderBytes = 30;     // before the name
constexpr std::size_t kZipDirectoryEntryBytes = 46;  // before the name
constexpr std::size_t kZipDirectoryEndBytes = 22;    // before the comment
constexpr std::size_t kZipDirectoryEnd64Bytes = 56;
constexpr std::size_t kZipDirectoryEnd64LocatorBytes = 20;
constexpr std::uint16_t kZipStored = 0;
constexpr std::uint16_t kZipDeflated = 8;

// A file of the archive, as its directory describes it.
struct ZipEntry {
  std::string name;
  std::uint64_t offset = 0;  // of its local header
  std::uint64_t bytes = 0;
  std::uint64_t stored_bytes = 0;  // as the archive holds them
  std::uint32_t crc = 0;
  std::uint16_t method = kZipStored;
  // When it was last modified, packed as ZIP packs it: hour << 11 | minute << 5 | second / 2,
  // and (year - 1980) << 9 | month << 5 | day.
  std::uint16_t modified_time = 0;
  std::uint16_t modified_date = 0;
};

// The local header of `entry` (whose sizes are below 4 GiB), its name included.
void append_zip_local_header(std::vector<std::uint8_t>& out, const ZipEntry& entry);
// The central directory of `entries`, placed at `start`, and its end records.
void append_zip_directory(std::vector<std::uint8_t>& out, const std::vector<ZipEntry>& entries,
                          std::uint64_t start);
// The local header at the start of `header` (kZipLocalHeaderBytes), at `offset` in the
// archive, read into `entry` but for its name, which takes `name_bytes` after it, and then an
// extra field `extra_bytes` before the data. False when it is no local header, or one whose
// sizes come after the data.
bool read_zip_local_header(const std::uint8_t* header, std::uint64_t offset, ZipEntry& entry,
                           std::size_t& name_bytes, std::size_t& extra_bytes);
// Of any local header at the start of `header`: the bytes of its name and extra field. False
// when it is no local header.
bool read_zip_local_lengths(const std::uint8_t* header, std::size_t& name_bytes,
                            std::size_t& extra_bytes);

// The directory entry at the start of `record` (kZipDirectoryEntryBytes) read into `entry` but
// for its name, which takes `name_bytes` after it, then an extra field of `extra_bytes` and a
// comment of `comment_bytes`. False when it is no directory entry.
bool read_zip_directory_entry(const std::uint8_t* record, ZipEntry& entry, std::size_t& name_bytes,
                              std::size_t& extra_bytes, std::size_t& comment_bytes);
// The values of `entry` that were too large for their places (0xffffffff there), from the
// zip64 field among the `size` bytes of an extra field at `extra`. False when it is cut short.
bool read_zip64_extra(const std::uint8_t* extra, std::size_t size, ZipEntry& entry);

// Where the central directory is, as its end records say.
struct ZipDirectoryPlace {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t start = 0;  // its offset in the archive
};
// The end record at the start of `record` (kZipDirectoryEndBytes), whose comment takes
// `comment_bytes` after it. False when it is no end record.
bool read_zip_directory_end(const std::uint8_t* record, ZipDirectoryPlace& place,
                            std::size_t& comment_bytes);
// The zip64 end locator at the start of `record` (kZipDirectoryEnd64LocatorBytes), which comes
// just before the end record: `offset` that of the zip64 end record. False when it is none.
bool read_zip_directory_end64_locator(const std::uint8_t* record, std::uint64_t& offset);
// The zip64 end record at the start of `record` (kZipDirectoryEnd64Bytes). False when it is
// none.
bool read_zip_directory_end64(const std::uint8_t* record, ZipDirectoryPlace& place);

}  // namespace lines
