#include "lines/vcd/vcd_foreign.h"

#include <algorithm>
#include <iterator>

namespace lines::vcd {
namespace {

// What a file that is no VCD is, by its first bytes: another packer's or another format's,
// and what to do with it. (None of them can begin a VCD, which is text.)
struct Foreign {
  std::string_view magic;  // the file's first bytes
  const char* what;
  // And, for a magic number too short to tell alone, these bytes at this offset.
  std::size_t also_at = 0;
  std::string_view also = {};
};

constexpr Foreign kForeign[] = {
    {"\xfd"
     "7zXZ",
     "xz-compressed: unpack it first (unxz)"},
    {"BZh", "bzip2-compressed: unpack it first (bunzip2)"},
    {"\x28\xb5\x2f\xfd", "zstd-compressed: unpack it first (unzstd)"},
    {"7z\xbc\xaf\x27\x1c", "a 7-Zip archive: unpack it first (7z x)"},
    // A sigrok session is a zip archive whose first member is its version or metadata.
    {"PK\x03\x04", nullptr},
    // GTKWave's FST: a header block (type 0) of 329 bytes; or the whole file gzip-compressed
    // in one block (type 254: its length, the length inflated, then the gzip stream), as
    // vcd2fst -c writes it.
    {std::string_view("\0\0\0\0\0\0\0\x01\x49", 9),
     "a GTKWave FST file: convert it to a VCD first (fst2vcd)"},
    {std::string_view("\xfe\0", 2), "a GTKWave FST file: convert it to a VCD first (fst2vcd)", 17,
     "\x1f\x8b"},
    // GTKWave's other formats, by the identifier and version their headers begin with.
    {std::string_view("\x01\x38\0", 3),
     "a GTKWave LXT file: open it in GTKWave and export it as a VCD, or record a VCD instead"},
    {std::string_view("\x13\x80\0", 3), "a GTKWave LXT2 file: convert it to a VCD first (lxt2vcd)"},
    {std::string_view("VZ\0", 3), "a GTKWave VZT file: convert it to a VCD first (vzt2vcd)"},
    {"GHDLwave", "a GHDL waveform (GHW) file: record a VCD instead (ghdl -r ... --vcd=FILE)"},
};

// The first member's name in a zip archive's first bytes.
std::string_view first_zip_member(const char* bytes, std::size_t count) {
  constexpr std::size_t kNameAt = 30;
  if (count < kNameAt) return {};
  const std::size_t length = static_cast<unsigned char>(bytes[26]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(bytes[27])) << 8;
  return std::string_view(bytes + kNameAt, std::min(length, count - kNameAt));
}

}  // namespace

bool may_be_foreign(std::string_view first) {
  return std::any_of(std::begin(kForeign), std::end(kForeign),
                     [&](const Foreign& f) { return f.magic.substr(0, 2) == first; });
}

std::string foreign_format(std::string_view head, const std::string& name) {
  for (const Foreign& foreign : kForeign) {
    if (!head.starts_with(foreign.magic)) continue;
    if (!foreign.also.empty() &&
        head.substr(std::min(foreign.also_at, head.size()), foreign.also.size()) != foreign.also) {
      continue;
    }
    if (foreign.what != nullptr) return foreign.what;
    const std::string_view member = first_zip_member(head.data(), head.size());
    return member == "version" || member == "metadata" ? "a sigrok session: use sr:" + name
                                                       : "a zip archive: unpack it first (unzip)";
  }
  return {};
}

std::string packed_foreign_format(std::string_view head, const std::string& name) {
  const std::string unpacked = name.ends_with(".gz") ? name.substr(0, name.size() - 3) : name;
  const std::string what = foreign_format(head, unpacked);
  // "what it is: what to do" becomes "what it is, gzip-compressed: gunzip it first, then what
  // to do".
  const std::size_t colon = what.find(": ");
  if (colon == std::string::npos) return what;
  std::string advice = what.substr(colon + 2);
  if (const std::size_t first = advice.find(" first"); first != std::string::npos) {
    advice.erase(first, 6);
  }
  return what.substr(0, colon) + ", gzip-compressed: gunzip it first, then " + advice;
}

}  // namespace lines::vcd
