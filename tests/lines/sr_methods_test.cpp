// Sessions whose members are compressed with each zip method that libzip reads (and so
// sigrok-cli and PulseView) and zip tools write: the fixture handset_keys.sr packed again by
// Info-ZIP's zip -Z bzip2 and by Python's zipfile (bzip2, LZMA), and with xz and zstd members
// made here through liblzma and libzstd, as no tool on Debian writes them into a zip. Each
// replays as the fixture does; a method this build was made without says which package it
// needs.
#ifdef QX_HAVE_SIGROK

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifdef QX_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef QX_HAVE_ZSTD
#include <zstd.h>
#endif
#include <zlib.h>

#include "line_events.h"
#include "lines/sigrok/sr_source.h"
#include "lines/sigrok/zip_records.h"

namespace {

using lines_test::drain;
using lines_test::Drained;

const std::string kFixtures = QX_FIXTURES;
const std::string kSession = kFixtures + "/handset_keys.sr";

struct Member {
  std::string name;
  std::string content;
};

// The members of the fixture, as libzip reads them.
std::vector<Member> fixture_members() {
  int error = 0;
  zip_t* zip = zip_open(kSession.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(zip, nullptr);
  std::vector<Member> members;
  for (zip_int64_t i = 0; zip != nullptr && i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
    Member member{stat.name, std::string(stat.size, '\0')};
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, member.content.data(), stat.size),
              static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    members.push_back(member);
  }
  if (zip != nullptr) zip_close(zip);
  return members;
}

// A session of the fixture's members, each compressed by `pack` and marked as `method`.
std::string packed_session(const std::string& path, std::uint16_t method,
                           const std::function<std::string(const std::string&)>& pack) {
  std::vector<lines::ZipEntry> entries;
  std::vector<std::uint8_t> archive;
  for (const Member& member : fixture_members()) {
    const std::string packed = pack(member.content);
    lines::ZipEntry entry;
    entry.name = member.name;
    entry.offset = archive.size();
    entry.method = method;
    entry.bytes = member.content.size();
    entry.stored_bytes = packed.size();
    entry.crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(member.content.data()),
                                         static_cast<uInt>(member.content.size())));
    lines::append_zip_local_header(archive, entry);
    archive.insert(archive.end(), packed.begin(), packed.end());
    entries.push_back(entry);
  }
  lines::append_zip_directory(archive, entries, archive.size());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()),
             static_cast<std::streamsize>(archive.size()));
  return path;
}

bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

TEST(SrMethods, EachMethodReplaysAsTheDeflatedSession) {
  SKIP_WITHOUT_SIGROK();
  const std::string folder = lines_test::temp_file("", ".d");
  ASSERT_TRUE(shell("rm -rf '" + folder + "' && mkdir -p '" + folder + "/members' && unzip -q '" +
                    kSession + "' -d '" + folder + "/members'"));
  const std::string python_repack =
      "import sys, zipfile\n"
      "source = zipfile.ZipFile(sys.argv[1])\n"
      "with zipfile.ZipFile(sys.argv[2], \"w\", int(sys.argv[3])) as out:\n"
      "    for name in source.namelist(): out.writestr(name, source.read(name))\n";
  const auto python = [&](int method) {
    return [&, method](const std::string& path) {
      return shell("python3 -c '" + python_repack + "' '" + kSession + "' '" + path + "' " +
                   std::to_string(method));
    };
  };
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // the session at the path; false: no tool
    bool built;
    const char* refused;  // without the library: the method and the package it needs
  };
#ifdef QX_HAVE_BZIP2
  constexpr bool kBzip2 = true;
#else
  constexpr bool kBzip2 = false;
#endif
#ifdef QX_HAVE_LZMA
  constexpr bool kLzma = true;
#else
  constexpr bool kLzma = false;
#endif
#ifdef QX_HAVE_ZSTD
  constexpr bool kZstd = true;
#else
  constexpr bool kZstd = false;
#endif
  const std::vector<Case> cases = {
      {"zip -Z bzip2",
       [&](const std::string& path) {
         return shell("cd '" + folder + "/members' && zip -q -Z bzip2 '" + path +
                      "' version metadata logic-1-1");
       },
       kBzip2, "bzip2 (zip method 12), which this qx_read was built without (install libbz2-dev"},
      {"Python, bzip2", python(12), kBzip2, "bzip2 (zip method 12)"},
      {"Python, LZMA", python(14), kLzma,
       "LZMA (zip method 14), which this qx_read was built without (install liblzma-dev"},
#ifdef QX_HAVE_LZMA
      {"xz",
       [&](const std::string& path) {
         packed_session(path, 95, [](const std::string& content) {
           std::string out(content.size() + 4096, '\0');
           std::size_t size = 0;
           EXPECT_EQ(lzma_easy_buffer_encode(
                         6, LZMA_CHECK_CRC64, nullptr,
                         reinterpret_cast<const std::uint8_t*>(content.data()), content.size(),
                         reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
                     LZMA_OK);
           return out.substr(0, size);
         });
         return true;
       },
       true, ""},
#endif
#ifdef QX_HAVE_ZSTD
      // Two frames, one after the other, as a streaming writer may leave them.
      {"zstd, in two frames",
       [&](const std::string& path) {
         packed_session(path, 93, [](const std::string& content) {
           std::string out;
           for (const std::string& half :
                {content.substr(0, content.size() / 2), content.substr(content.size() / 2)}) {
             std::string frame(ZSTD_compressBound(half.size()), '\0');
             const std::size_t size =
                 ZSTD_compress(frame.data(), frame.size(), half.data(), half.size(), 3);
             EXPECT_FALSE(ZSTD_isError(size));
             out += frame.substr(0, size);
           }
           return out;
         });
         return true;
       },
       true, ""},
#endif
  };
  (void)kZstd;
  std::string error;
  auto deflated = lines::open_sr(kSession + "#TXD", error);
  ASSERT_NE(deflated, nullptr) << error;
  const Drained want = drain(*deflated);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/session.sr";
    std::remove(path.c_str());
    if (!c.make(path)) {
      std::cout << "skipped " << c.name << ": its tool is missing\n";
      continue;
    }
    auto session = lines::open_sr(path + "#TXD", error);
    if (!c.built) {
      EXPECT_EQ(session, nullptr);
      EXPECT_NE(error.find(c.refused), std::string::npos) << error;
      continue;
    }
    ASSERT_NE(session, nullptr) << error;
    const Drained read = drain(*session);
    EXPECT_EQ(read.status, want.status) << session->error();
    EXPECT_EQ(read.events, want.events);
    EXPECT_EQ(read.end, want.end);
  }
  shell("rm -rf '" + folder + "'");
}

}  // namespace

#endif
