// The sessions the writer writes, as other programs read them: libzip with its consistency
// check, Python's zipfile (its test of every member, and every field of the directory as it
// lists it), Info-ZIP's unzip -t and sigrok-cli, which loads the session through libsigrok and
// gives back its samples. A field that only the project's own reader would accept fails here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "line_events.h"
#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/sr_writer.h"
#include "lines/sigrok/zip_records.h"
#include "lines/vcd/vcd_source.h"

#ifdef QX_HAVE_SIGROK
#include <zip.h>
#endif

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines_test::Drained;
using lines_test::have;
using lines_test::run;

constexpr std::uint64_t kRate = 1'000'000;

// A session written for the test, and what each of its members should say of itself.
struct Written {
  std::string path;
  std::vector<LineEvent> line;  // its changes, as sigrok-cli should give them back
  std::uint64_t samples = 0;
  // When its members were stamped: between these (seconds since 1970, local time as zip has
  // it, to the two seconds that zip keeps).
  std::time_t stamped_from = 0;
  std::time_t stamped_to = 0;
  bool far = false;    // its chunks past 4 GiB, their offsets in zip64 extra fields
  bool zip64 = false;  // its directory found through the zip64 end records
  bool hand_made = false;
};

// The session writer's session: the line's changes at 1 MHz, a chunk cut at each of `flushes`.
Written written_session(const std::string& name, const std::vector<LineEvent>& line,
                        const std::vector<std::uint64_t>& flushes, std::uint64_t samples) {
  Written session;
  session.path = lines_test::temp_file("", name + ".sr");
  session.line = line;
  session.samples = samples;
  session.stamped_from = std::time(nullptr);
  lines::SrWriter writer;
  EXPECT_TRUE(writer.open(session.path, kRate)) << writer.error();
  std::size_t next_flush = 0;
  for (const LineEvent& change : line) {
    for (; next_flush < flushes.size() && flushes[next_flush] <= change.time; ++next_flush) {
      EXPECT_TRUE(writer.flush(flushes[next_flush])) << writer.error();
    }
    EXPECT_TRUE(writer.change(change.time, change.level)) << writer.error();
  }
  for (; next_flush < flushes.size(); ++next_flush) {
    EXPECT_TRUE(writer.flush(flushes[next_flush])) << writer.error();
  }
  EXPECT_TRUE(writer.close(samples)) << writer.error();
  session.stamped_to = std::time(nullptr);
  return session;
}

// The zip format's CRC-32 of `text`.
std::uint32_t crc_of(const std::string& text) {
  std::uint32_t crc = 0xffffffff;
  for (const char c : text) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

// Where a hand-made session's chunks lie.
enum class Far {
  chunk,      // the first at exactly 4 GiB less a byte: its offset in a zip64 extra field
  directory,  // just below 4 GiB, the directory after them at exactly 4 GiB less a byte
};

// A session whose chunks lie near 4 GiB, after a hole (the file sparse), made of the records
// the writer writes: a session longer than any test would record.
Written far_session(Far far) {
  Written session;
  session.path = lines_test::temp_file("", far == Far::chunk ? "far_chunk.sr" : "far_directory.sr");
  session.far = far == Far::chunk;
  session.zip64 = true;
  session.hand_made = true;
  // 2024-05-01 12:34:56, as zip packs it.
  std::tm stamp{};
  stamp.tm_year = 124;
  stamp.tm_mon = 4;
  stamp.tm_mday = 1;
  stamp.tm_hour = 12;
  stamp.tm_min = 34;
  stamp.tm_sec = 56;
  stamp.tm_isdst = -1;
  session.stamped_from = session.stamped_to = std::mktime(&stamp);
  const std::string metadata =
      "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=1\n"
      "samplerate=1 MHz\ntotal analog=0\nprobe1=TXD\nunitsize=1\n";
  std::vector<lines::ZipEntry> entries;
  const auto add = [&](std::vector<std::uint8_t>& out, std::uint64_t at, const std::string& name,
                       const std::string& content) {
    lines::ZipEntry entry;
    entry.name = name;
    entry.offset = at + out.size();
    entry.bytes = entry.stored_bytes = content.size();
    entry.crc = crc_of(content);
    entry.modified_time = 12 << 11 | 34 << 5 | 56 / 2;
    entry.modified_date = (2024 - 1980) << 9 | 5 << 5 | 1;
    lines::append_zip_local_header(out, entry);
    out.insert(out.end(), content.begin(), content.end());
    entries.push_back(entry);
  };
  std::vector<std::uint8_t> head;
  add(head, 0, "version", "2");
  add(head, 0, "metadata", metadata);
  const std::string chunks[] = {std::string("\x01\x01\x01\x00", 4),
                                std::string("\x00\x01\x01\x01", 4)};
  // Each chunk takes its local header (30 bytes and its name's 9) and its 4 samples.
  const std::uint64_t tail_bytes = 2 * (30 + 9 + 4);
  const std::uint64_t at = far == Far::chunk ? 0xffffffffu : 0xffffffffu - tail_bytes;
  std::vector<std::uint8_t> tail;
  add(tail, at, "logic-1-1", chunks[0]);
  add(tail, at, "logic-1-2", chunks[1]);
  EXPECT_EQ(tail.size(), tail_bytes);
  lines::append_zip_directory(tail, entries, at + tail.size());
  std::ofstream(session.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()))
      .seekp(static_cast<std::streamoff>(at))
      .write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  session.line = {{3, 0}, {5, 1}};
  session.samples = 8;
  return session;
}

#ifdef QX_HAVE_SIGROK
// libzip, with its consistency check (the local headers against the directory, the end
// records against each other), and every member read to its end, its CRC checked.
void expect_libzip_reads(const Written& session) {
  int error = 0;
  zip_t* zip = zip_open(session.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    zip_error_t why;
    zip_error_init_with_code(&why, error);
    ADD_FAILURE() << "libzip: " << zip_error_strerror(&why);
    zip_error_fini(&why);
    return;
  }
  const zip_int64_t members = zip_get_num_entries(zip, 0);
  EXPECT_GE(members, 3);
  for (zip_int64_t i = 0; i < members; ++i) {
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) {
      ADD_FAILURE() << "libzip: member " << i << ": " << zip_strerror(zip);
      break;
    }
    char buffer[65536];
    zip_int64_t got = 0;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, 0) << "libzip: member " << i << ": " << zip_file_strerror(file);
    zip_fclose(file);
  }
  zip_discard(zip);
}
#endif

// Python's zipfile: testzip() reads every member against its CRC and its local header; each
// directory entry's fields as zipfile lists them: the system and version it was made by and
// needs, its flags, disk, attributes (a plain file, rw-r--r--), time and method.
void expect_python_reads(const Written& session) {
  const std::string script =
      "import struct, sys, time, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip())\n"
      "f = open(sys.argv[1], \"rb\")\n"
      "f.seek(-zipfile.sizeEndCentDir - zipfile.sizeEndCentDir64Locator, 2)\n"
      "locator = f.read(zipfile.sizeEndCentDir64Locator)\n"
      "if locator[:4] == zipfile.stringEndArchive64Locator:\n"
      "    _, disk, at, disks = struct.unpack(zipfile.structEndArchive64Locator, locator)\n"
      "    f.seek(at)\n"
      "    end = struct.unpack(zipfile.structEndArchive64, f.read(zipfile.sizeEndCentDir64))\n"
      "    print(\"zip64\", end[0] == zipfile.stringEndArchive64,\n"
      "          end[1] + 12 == zipfile.sizeEndCentDir64, *end[2:8], disk, disks)\n"
      "else:\n"
      "    print(\"classic\")\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.create_system, i.create_version, i.extract_version, i.flag_bits,\n"
      "          i.volume, i.internal_attr, oct(i.external_attr >> 16), i.compress_type,\n"
      "          int(time.mktime(i.date_time + (0, 0, -1))), len(i.extra), len(i.comment))\n";
  std::string out;
  ASSERT_TRUE(run("python3 -c '" + script + "' '" + session.path + "' 2>&1", out)) << out;
  std::istringstream lines(out);
  std::string tested;
  std::getline(lines, tested);
  EXPECT_EQ(tested, "None");
  // The zip64 end record (as zipfile's own layout of it reads): its signature and size, made
  // by and needed, this disk and the directory's, its entries on this disk and in all; then
  // the locator's disk of it and its number of disks.
  std::string end;
  std::getline(lines, end);
  if (session.zip64) {
    std::istringstream words(end);
    std::string kind;
    std::uint64_t entries = 0;
    words >> kind;
    std::vector<std::string> fields((std::istream_iterator<std::string>(words)), {});
    ASSERT_EQ(fields.size(), 10u) << end;
    entries = std::stoull(fields[6]);
    EXPECT_EQ(kind, "zip64");
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 6),
              (std::vector<std::string>{"True", "True", "813", "45", "0", "0"}))
        << end;
    EXPECT_EQ(fields[7], fields[6]) << end;
    EXPECT_GE(entries, 3u);
    EXPECT_EQ(fields[8], "0") << end;
    EXPECT_EQ(fields[9], "1") << end;
  } else {
    EXPECT_EQ(end, "classic");
  }
  const int version = session.far ? 45 : 20;
  std::string name;
  int system = 0, made_by = 0, needs = 0, flags = 0, disk = 0, internal = 0, method = 0;
  int extra = 0, comment = 0;
  std::string mode;
  std::time_t stamp = 0;
  std::size_t listed = 0;
  while (lines >> name >> system >> made_by >> needs >> flags >> disk >> internal >> mode >>
         method >> stamp >> extra >> comment) {
    SCOPED_TRACE(name);
    ++listed;
    const bool chunk = name.rfind("logic-1-", 0) == 0;
    // Only a chunk lies past 4 GiB; the version and metadata come first.
    const int wanted = chunk ? version : 20;
    EXPECT_EQ(system, 3);  // Unix
    EXPECT_EQ(made_by, wanted);
    EXPECT_EQ(needs, wanted);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(disk, 0);
    EXPECT_EQ(internal, 0);
    EXPECT_EQ(mode, "0o100644");
    // The version stored; the metadata and the chunks deflated, but those made for the test.
    EXPECT_EQ(method, name == "version" || session.hand_made ? 0 : 8);
    EXPECT_GE(stamp, session.stamped_from - 2);
    EXPECT_LE(stamp, session.stamped_to);
    EXPECT_EQ(extra, chunk && session.far ? 12 : 0);  // the zip64 field: its offset
    EXPECT_EQ(comment, 0);
  }
  EXPECT_GE(listed, 3u);
}

// sigrok-cli loads the session with libsigrok and writes its samples as a VCD: the same line.
void expect_sigrok_cli_reads(const Written& session) {
  const std::string vcd = session.path + ".vcd";
  std::string out;
  ASSERT_TRUE(run("sigrok-cli -i '" + session.path + "' -O vcd -o '" + vcd + "' 2>&1", out)) << out;
  EXPECT_EQ(out, "");
  std::string error;
  auto replay = lines::open_vcd(vcd, error);
  ASSERT_NE(replay, nullptr) << error;
  const Drained read = lines_test::drain(*replay);
  EXPECT_EQ(read.status, LineStatus::end) << replay->error();
  EXPECT_EQ(read.events, session.line);
  std::remove(vcd.c_str());
}

TEST(SessionArchive, OtherProgramsReadEveryRecordTheWriterWrites) {
  SKIP_WITHOUT_SIGROK();
  if (!have("python3") || !have("unzip") || !have("sigrok-cli")) {
    GTEST_SKIP() << "needs python3, unzip and sigrok-cli";
  }
  // A frame, quiet chunks (the last quiet one's bytes written again), a chunk of noise (deflated
  // by zlib, not from its runs) and a frame at the end.
  std::vector<LineEvent> line = {{50'000, 0}, {55'006, 1}};
  for (std::uint64_t t = 300'000; t < 300'064; ++t)
    line.push_back({t, static_cast<std::uint8_t>(t & 1)});
  line.push_back({350'000, 0});
  line.push_back({350'010, 1});
  std::vector<Written> sessions = {
      written_session("frames", line, {100'000, 200'000, 300'000, 300'100}, 400'000)};
  // As many members as the classic end record can count, 65535, whose number is 0xffff there:
  // the zip64 end records.
  std::vector<LineEvent> toggling;
  std::vector<std::uint64_t> chunks;
  for (std::uint64_t t = 3; t < 131'066; t += 3) {
    toggling.push_back({t, static_cast<std::uint8_t>(toggling.size() % 2 == 0 ? 0 : 1)});
  }
  for (std::uint64_t t = 2; t < 131'066; t += 2) chunks.push_back(t);
  sessions.push_back(written_session("many", toggling, chunks, 131'066));
  sessions.back().zip64 = true;
  sessions.push_back(far_session(Far::chunk));
  sessions.push_back(far_session(Far::directory));
  for (const Written& session : sessions) {
    SCOPED_TRACE(session.path);
#ifdef QX_HAVE_SIGROK
    expect_libzip_reads(session);
#endif
    expect_python_reads(session);
    std::string out;
    EXPECT_TRUE(run("unzip -tqq '" + session.path + "' 2>&1", out)) << out;
    expect_sigrok_cli_reads(session);
    std::remove(session.path.c_str());
  }
}

}  // namespace
