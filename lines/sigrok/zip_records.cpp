#include "lines/sigrok/zip_records.h"

#include <algorithm>

namespace lines {
namespace {

constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kDirectoryEnd = 0x06054b50;
constexpr std::uint32_t kDirectoryEnd64 = 0x06064b50;
constexpr std::uint32_t kDirectoryEnd64Locator = 0x07064b50;
constexpr std::uint16_t kVersionNeeded = 20;    // 2.0: deflate
constexpr std::uint16_t kVersionNeeded64 = 45;  // 4.5: zip64
constexpr std::uint16_t kMadeOnUnix = 3 << 8;
constexpr std::uint16_t kSizesAfterData = 1 << 3;  // general purpose flag bit 3
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint64_t kMax16 = 0xffff;
constexpr std::uint64_t kMax32 = 0xffffffff;

class Bytes {
 public:
  explicit Bytes(std::vector<std::uint8_t>& out) : m_out(out) {}
  Bytes& u16(std::uint64_t value) { return put(value, 2); }
  Bytes& u32(std::uint64_t value) { return put(value, 4); }
  Bytes& u64(std::uint64_t value) { return put(value, 8); }
  // What a local header and a directory entry both say of a file, from the version needed to
  // extract it to the length of its name.
  Bytes& file_fields(const ZipEntry& entry, std::uint16_t needed) {
    return u16(needed)
        .u16(0)  // flags
        .u16(entry.method)
        .u16(entry.modified_time)
        .u16(entry.modified_date)
        .u32(entry.crc)
        .u32(entry.stored_bytes)
        .u32(entry.bytes)
        .u16(entry.name.size());
  }
  Bytes& text(const std::string& value) {
    m_out.insert(m_out.end(), value.begin(), value.end());
    return *this;
  }

 private:
  Bytes& put(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) m_out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  std::vector<std::uint8_t>& m_out;
};

// The fields of a record read in their order, as Bytes writes them.
class Fields {
 public:
  explicit Fields(const std::uint8_t* at) : m_at(at) {}
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  // What Bytes::file_fields() writes: the fields of `entry` from its method to its sizes, its
  // flags and the length of its name.
  Fields& file_fields(ZipEntry& entry, std::uint16_t& flags, std::size_t& name_bytes) {
    u16();  // the version needed to extract it
    flags = u16();
    entry.method = u16();
    entry.modified_time = u16();
    entry.modified_date = u16();
    entry.crc = u32();
    entry.stored_bytes = u32();
    entry.bytes = u32();
    name_bytes = u16();
    return *this;
  }

 private:
  std::uint64_t take(int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | m_at[i];
    m_at += bytes;
    return value;
  }
  const std::uint8_t* m_at;
};

}  // namespace

void append_zip_local_header(std::vector<std::uint8_t>& out, const ZipEntry& entry) {
  Bytes(out).u32(kZipLocalHeader).file_fields(entry, kVersionNeeded).u16(0).text(entry.name);
}

void append_zip_directory(std::vector<std::uint8_t>& out, const std::vector<ZipEntry>& entries,
                          std::uint64_t start) {
  const std::size_t first = out.size();
  bool zip64 = entries.size() >= kMax16;
  for (const ZipEntry& entry : entries) {
    // An offset past 32 bits is in a zip64 extra field.
    const bool far = entry.offset >= kMax32;
    zip64 = zip64 || far;
    const std::uint16_t needed = far ? kVersionNeeded64 : kVersionNeeded;
    Bytes(out)
        .u32(kDirectoryEntry)
        .u16(kMadeOnUnix | needed)
        .file_fields(entry, needed)
        .u16(far ? 12 : 0)
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(kFileMode << 16)
        .u32(far ? kMax32 : entry.offset)
        .text(entry.name);
    if (far) Bytes(out).u16(1).u16(8).u64(entry.offset);
  }
  const std::uint64_t size = out.size() - first;
  zip64 = zip64 || start >= kMax32 || size >= kMax32;
  if (zip64) {
    Bytes(out)
        .u32(kDirectoryEnd64)
        .u64(44)  // the bytes of the record after this field
        .u16(kMadeOnUnix | kVersionNeeded64)
        .u16(kVersionNeeded64)
        .u32(0)
        .u32(0)
        .u64(entries.size())
        .u64(entries.size())
        .u64(size)
        .u64(start)
        .u32(kDirectoryEnd64Locator)
        .u32(0)
        .u64(start + size)
        .u32(1);
  }
  const std::uint64_t count = std::min<std::uint64_t>(entries.size(), kMax16);
  Bytes(out)
      .u32(kDirectoryEnd)
      .u16(0)
      .u16(0)
      .u16(count)
      .u16(count)
      .u32(std::min(size, kMax32))
      .u32(std::min(start, kMax32))
      .u16(0);
}

bool read_zip_local_header(const std::uint8_t* header, std::uint64_t offset, ZipEntry& entry,
                           std::size_t& name_bytes, std::size_t& extra_bytes) {
  Fields fields(header);
  if (fields.u32() != kZipLocalHeader) return false;
  std::uint16_t flags = 0;
  fields.file_fields(entry, flags, name_bytes);
  extra_bytes = fields.u16();
  if ((flags & kSizesAfterData) != 0) return false;
  entry.offset = offset;
  // Sizes of 0xffffffff are in a zip64 extra field, which a session's chunks never need.
  return entry.stored_bytes != kMax32 && entry.bytes != kMax32;
}

bool read_zip_local_lengths(const std::uint8_t* header, std::size_t& name_bytes,
                            std::size_t& extra_bytes) {
  Fields fields(header);
  if (fields.u32() != kZipLocalHeader) return false;
  ZipEntry entry;
  std::uint16_t flags = 0;
  fields.file_fields(entry, flags, name_bytes);
  extra_bytes = fields.u16();
  return true;
}

bool read_zip_directory_entry(const std::uint8_t* record, ZipEntry& entry, std::size_t& name_bytes,
                              std::size_t& extra_bytes, std::size_t& comment_bytes) {
  Fields fields(record);
  if (fields.u32() != kDirectoryEntry) return false;
  fields.u16();  // made by
  std::uint16_t flags = 0;
  fields.file_fields(entry, flags, name_bytes);
  extra_bytes = fields.u16();
  comment_bytes = fields.u16();
  fields.u16();  // disk
  fields.u16();  // internal attributes
  fields.u32();  // external attributes
  entry.offset = fields.u32();
  return true;
}

bool read_zip64_extra(const std::uint8_t* extra, std::size_t size, ZipEntry& entry) {
  constexpr std::uint16_t kZip64 = 1;
  for (std::size_t at = 0; at + 4 <= size;) {
    Fields header(extra + at);
    const std::uint16_t id = header.u16();
    const std::size_t length = header.u16();
    std::size_t field = at + 4;
    const std::size_t field_end = std::min(size, field + length);
    if (id == kZip64) {
      // Those too large for their places, in this order.
      for (std::uint64_t* value : {&entry.bytes, &entry.stored_bytes, &entry.offset}) {
        if (*value != kMax32) continue;
        if (field + 8 > field_end) return false;
        *value = Fields(extra + field).u64();
        field += 8;
      }
    }
    at = field_end;
  }
  return true;
}

bool read_zip_directory_end(const std::uint8_t* record, ZipDirectoryPlace& place,
                            std::size_t& comment_bytes) {
  Fields fields(record);
  if (fields.u32() != kDirectoryEnd) return false;
  fields.u16();  // this disk
  fields.u16();  // the directory's disk
  fields.u16();  // entries on this disk
  place.entries = fields.u16();
  place.bytes = fields.u32();
  place.start = fields.u32();
  comment_bytes = fields.u16();
  return true;
}

bool read_zip_directory_end64_locator(const std::uint8_t* record, std::uint64_t& offset) {
  Fields fields(record);
  if (fields.u32() != kDirectoryEnd64Locator) return false;
  fields.u32();  // the disk of the zip64 end record
  offset = fields.u64();
  return true;
}

bool read_zip_directory_end64(const std::uint8_t* record, ZipDirectoryPlace& place) {
  Fields fields(record);
  if (fields.u32() != kDirectoryEnd64) return false;
  // The record's size, made by, needed, this disk, the directory's disk, entries on this disk.
  fields.u64();
  fields.u16();
  fields.u16();
  fields.u32();
  fields.u32();
  fields.u64();
  place.entries = fields.u64();
  place.bytes = fields.u64();
  place.start = fields.u64();
  return true;
}

}  // namespace lines
