// The zip archive reader against archives that other tools wrote (Python's zipfile, Info-ZIP's
// zip, libzip): every member as Python's zipfile lists it, zip64 records and extra fields
// included, and an archive cut short read from its local headers up to its last whole member.
#include "lines/sigrok/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line_events.h"

#ifdef QX_HAVE_SIGROK
#include <zip.h>
#endif

namespace {

using lines::walk_zip_directory;
using lines::walk_zip_local_headers;
using lines::ZipDirectory;
using lines::ZipFile;
using lines::ZipMember;
using lines_test::have;
using lines_test::run;

struct Listed {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& listed) {
  return out << listed.name << " at " << listed.offset << ": " << listed.stored_bytes << "/"
             << listed.bytes << " bytes, crc " << listed.crc << ", method " << listed.method;
}

// A folder of the test's own, made afresh.
std::string work_folder() {
  const std::string folder = lines_test::temp_file("", ".d");
  ::unlink(folder.c_str());
  std::string out;
  run("rm -rf '" + folder + "' && mkdir -p '" + folder + "'", out);
  return folder;
}

// The members of the archive at `path` as Python's zipfile reads its directory.
std::vector<Listed> python_listing(const std::string& path) {
  const std::string script =
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.filename, i.header_offset, i.compress_size, i.file_size, i.CRC,\n"
      "          i.compress_type)\n";
  std::string out;
  EXPECT_TRUE(run("python3 -c '" + script + "' '" + path + "'", out)) << path;
  std::vector<Listed> listing;
  std::istringstream lines(out);
  for (Listed listed; lines >> listed.name >> listed.offset >> listed.stored_bytes >>
                      listed.bytes >> listed.crc >> listed.method;) {
    listing.push_back(listed);
  }
  return listing;
}

Listed listed_as(const std::string& name, const ZipMember& member) {
  return {name, member.offset, member.stored_bytes, member.bytes, member.crc, member.method};
}

std::vector<Listed> walked(const std::string& path, ZipDirectory& result) {
  ZipFile file;
  std::string reason;
  EXPECT_TRUE(file.open(path, reason)) << path << ": " << reason;
  std::vector<Listed> listing;
  result = walk_zip_directory(file, [&](const std::string& name, const ZipMember& member) {
    listing.push_back(listed_as(name, member));
  });
  return listing;
}

std::vector<Listed> walked_headers(const std::string& path, bool& any) {
  ZipFile file;
  std::string reason;
  EXPECT_TRUE(file.open(path, reason)) << path << ": " << reason;
  std::vector<Listed> listing;
  any = walk_zip_local_headers(file, [&](const std::string& name, const ZipMember& member) {
    listing.push_back(listed_as(name, member));
  });
  return listing;
}

// A Python program's archive at `path`: `members` members named m1, m2 ... of some hundred
// bytes each, deflated or stored in turn; after `hole` bytes of nothing (a sparse file), when
// it has them.
void python_archive(const std::string& path, int members, std::uint64_t hole = 0) {
  const std::string script =
      "import os, sys, zipfile\n"
      "with open(sys.argv[1], \"wb\") as f:\n"
      "    f.truncate(int(sys.argv[3]))\n"
      "with zipfile.ZipFile(sys.argv[1], \"a\") as z:\n"
      "    for i in range(int(sys.argv[2])):\n"
      "        method = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED\n"
      "        z.writestr(zipfile.ZipInfo(\"m%d\" % (i + 1)), (\"%d \" % i) * (40 + i % 50),\n"
      "                   compress_type=method)\n";
  std::string out;
  ASSERT_TRUE(run("python3 -c '" + script + "' '" + path + "' " + std::to_string(members) + " " +
                      std::to_string(hole),
                  out));
}

TEST(ZipArchive, ListsEachMemberAsPythonsZipfileDoes) {
  if (!have("python3") || !have("zip")) GTEST_SKIP() << "needs python3 and zip";
  const std::string folder = work_folder();
  std::string out;
  // Info-ZIP's zip: a plain archive with a comment after its end record, and one in zip64
  // (-fz): sizes in the directory's extra fields, and the zip64 end records.
  ASSERT_TRUE(
      run("cd '" + folder +
              "' && seq 1 3000 >numbers && printf 'metadata' >version &&"
              " zip -q plain.zip numbers version && echo 'a comment' | zip -q -z plain.zip &&"
              " zip -q -fz zip64.zip numbers version",
          out));
  python_archive(folder + "/python.zip", 5);
  // More than 65535 members: their number in the zip64 end record; members past 4 GiB: their
  // offsets in zip64 extra fields, and the directory's in the zip64 end record.
  python_archive(folder + "/many.zip", 70'000);
  python_archive(folder + "/far.zip", 3, 5ull << 30);
  std::vector<std::string> archives = {"plain.zip", "zip64.zip", "python.zip", "many.zip",
                                       "far.zip"};
#ifdef QX_HAVE_SIGROK
  {
    int error = 0;
    zip_t* zip = zip_open((folder + "/libzip.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    static const std::string content(10000, 'q');
    for (const char* name : {"version", "metadata", "logic-1-1"}) {
      zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
      ASSERT_GE(zip_file_add(zip, name, source, 0), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
    archives.push_back("libzip.zip");
  }
#endif
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    const std::string path = folder + "/" + archive;
    ZipDirectory result = ZipDirectory::missing;
    const std::vector<Listed> listing = walked(path, result);
    EXPECT_EQ(result, ZipDirectory::read);
    const std::vector<Listed> python = python_listing(path);
    ASSERT_FALSE(python.empty());
    EXPECT_EQ(listing, python);
  }
  // Each stored member's data where zip_data_offset() says.
  ZipFile file;
  std::string reason;
  ASSERT_TRUE(file.open(folder + "/python.zip", reason)) << reason;
  std::size_t checked = 0;
  walk_zip_directory(file, [&](const std::string& name, const ZipMember& member) {
    if (member.method != lines::kZipStored) return;
    std::uint64_t offset = 0;
    ASSERT_TRUE(lines::zip_data_offset(file, member, offset)) << name;
    std::string data(member.bytes, '\0');
    ASSERT_TRUE(file.read_at(data.data(), data.size(), offset));
    const int index = std::stoi(name.substr(1)) - 1;
    std::string want;
    for (int i = 0; i < 40 + index % 50; ++i) want += std::to_string(index) + " ";
    EXPECT_EQ(data, want) << name;
    ++checked;
  });
  EXPECT_EQ(checked, 3u);
  std::remove((folder + "/far.zip").c_str());
}

TEST(ZipArchive, ReadsAnArchiveCutShortUpToItsLastWholeMember) {
  if (!have("python3")) GTEST_SKIP() << "needs python3";
  const std::string folder = work_folder();
  const std::string whole = folder + "/whole.zip";
  python_archive(whole, 6);
  const std::vector<Listed> listing = python_listing(whole);
  ASSERT_EQ(listing.size(), 6u);
  const std::string bytes = lines_test::contents(whole);
  // Where each member's data ends: the next one's header, and the directory after the last.
  std::vector<std::uint64_t> ends;
  for (std::size_t i = 1; i < listing.size(); ++i) ends.push_back(listing[i].offset);
  ends.push_back(listing.back().offset + 30 + listing.back().name.size() +
                 listing.back().stored_bytes);
  struct Cut {
    std::uint64_t at;
    std::size_t members;  // whole before it
  };
  const Cut cuts[] = {
      {ends[2] - 1, 2}, {ends[2], 3}, {ends[2] + 10, 3}, {ends[5], 6}, {bytes.size() - 30, 6},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.at);
    const std::string path = folder + "/cut.zip";
    std::ofstream(path, std::ios::binary) << bytes.substr(0, cut.at);
    ZipDirectory result = ZipDirectory::read;
    EXPECT_TRUE(walked(path, result).empty());
    EXPECT_EQ(result, ZipDirectory::missing);
    bool any = false;
    const std::vector<Listed> read = walked_headers(path, any);
    EXPECT_TRUE(any);
    EXPECT_EQ(read, std::vector<Listed>(listing.begin(), listing.begin() + cut.members));
  }
  // Cut inside the first member: none.
  const std::string first = folder + "/first.zip";
  std::ofstream(first, std::ios::binary) << bytes.substr(0, ends[0] - 1);
  bool any = true;
  EXPECT_TRUE(walked_headers(first, any).empty());
  EXPECT_FALSE(any);
}

TEST(ZipArchive, TellsAMissingDirectoryFromOneThatDoesNotRead) {
  if (!have("python3") || !have("zip")) GTEST_SKIP() << "needs python3 and zip";
  const std::string folder = work_folder();
  const std::string source = folder + "/source.zip";
  python_archive(source, 3);
  const std::vector<Listed> listing = python_listing(source);
  const std::string bytes = lines_test::contents(source);
  const std::size_t directory = bytes.size() - 22 - 3 * 46 - 3 * 2;  // names of two bytes
  ASSERT_EQ(bytes.substr(directory, 4), "PK\x01\x02");
  std::string out;
  ASSERT_TRUE(run("cd '" + folder + "' && printf 'data' >d && zip -q -fz zip64.zip d", out));
  const std::string zip64 = lines_test::contents(folder + "/zip64.zip");
  const std::size_t extra = zip64.find(std::string("\x01\x00\x08\x00", 4), zip64.find("PK\1\2"));
  ASSERT_NE(extra, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
    ZipDirectory result;
    std::size_t visited;  // members before the fault
  };
  const auto patched = [](std::string text, std::size_t at, const std::string& with) {
    return text.replace(at, with.size(), with);
  };
  const Case cases[] = {
      {"no zip", std::string(300, 'x'), ZipDirectory::missing, 0},
      {"shorter than an end record", "PK\5\6", ZipDirectory::missing, 0},
      {"the directory past its end record",
       patched(bytes, bytes.size() - 6, std::string("\xff\xff\x00\x00", 4)),
       ZipDirectory::inconsistent, 0},
      {"more entries than the directory holds",
       patched(bytes, bytes.size() - 12, std::string("\x09\x00", 2)), ZipDirectory::inconsistent,
       0},
      {"the second entry damaged", patched(bytes, directory + 48, "PK\1\3"),
       ZipDirectory::inconsistent, 1},
      {"a zip64 extra field cut short", patched(zip64, extra + 2, std::string("\x04\x00", 2)),
       ZipDirectory::inconsistent, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/case.zip";
    std::ofstream(path, std::ios::binary) << c.bytes;
    ZipDirectory result = ZipDirectory::read;
    const std::vector<Listed> read = walked(path, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(read.size(), c.visited);
  }
}

}  // namespace
