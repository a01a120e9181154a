// The records of a zip archive that a session file is made of, as the zip format lays them
// out (all numbers little-endian): a local header before each file's data, and at the end the
// central directory, one entry a file, closed by its end record (with the zip64 records where
// an offset or the number of files outgrows the classic fields). The session writer writes
// them; the session reader finds the local headers of a session cut short, and makes the
// directory it never got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lines {

constexpr std::uint32_t kZipLocalHeader = 0x04034b50;
constexpr std::size_t kZipLocalHeaderBytes = 30;  // before the name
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

}  // namespace lines
