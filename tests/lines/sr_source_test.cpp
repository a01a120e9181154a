#include "lines/sigrok/sr_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "line_events.h"
#include "lines/sigrok/run_crc.h"
#include "lines/sigrok/run_deflate.h"
#include "lines/sigrok/sigrok_library.h"
#include "lines/sigrok/sr_writer.h"
#include "lines/sigrok/zip_records.h"
#include "lines/stop_request.h"
#include "lines/vcd/vcd_source.h"

// The sessions in tests/fixtures were made from the VCDs beside them (tests/fixtures/README.md):
// handset_keys.sr by sigrok-cli -I vcd -O srzip at the VCD's 1 MHz, handset_keys_250k.sr with
// -I vcd:downsample=4.

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines::open_sr;
using lines::open_vcd;
using lines::TimeBase;
using lines_test::drain;
using lines_test::Drained;

const std::string kFixtures = QX_FIXTURES;
const std::string kSession = kFixtures + "/handset_keys.sr";

std::unique_ptr<lines::LineSource> open_ok(const std::string& path) {
  std::string error;
  auto source = open_sr(path, error);
  EXPECT_NE(source, nullptr) << error;
  return source;
}

Drained drain_vcd(const std::string& path) {
  std::string error;
  auto source = open_vcd(path, error);
  EXPECT_NE(source, nullptr) << error;
  return source ? drain(*source) : Drained{};
}

TEST(SrSource, ReadsEachChannelOfAnExportAsTheVcdItCameFrom) {
  SKIP_WITHOUT_SIGROK();
  // The export in one deflated chunk, and cut in six, deflated and stored, at changes and
  // inside runs of each level.
  for (const std::string& path : {kSession, kFixtures + "/session_chunks.sr"}) {
    // No name: the channel named TXD.
    for (const auto& [channel, signal] : {std::pair<std::string, std::string>{"", "#TXD"},
                                          {"#D0", "#D0"},
                                          {"#TXD", "#TXD"},
                                          {"#D2", "#D2"}}) {
      SCOPED_TRACE(path + channel);
      auto session = open_ok(path + channel);
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->time_base().numerator, 1u);
      EXPECT_EQ(session->time_base().denominator, 1'000'000u);
      const Drained from_session = drain(*session);
      const Drained from_vcd = drain_vcd(kFixtures + "/handset_keys.vcd" + signal);
      EXPECT_EQ(from_session.status, LineStatus::end) << session->error();
      EXPECT_EQ(from_session.events, from_vcd.events);
      EXPECT_EQ(from_session.end, from_vcd.end);
    }
  }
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

// A session archive of `members` (name and content), stored, written for the test.
std::string stored_archive(const std::vector<std::pair<std::string, std::string>>& members,
                           const std::string& suffix = ".sr") {
  std::vector<lines::ZipEntry> entries;
  std::vector<std::uint8_t> archive;
  for (const auto& [name, content] : members) {
    lines::ZipEntry entry;
    entry.name = name;
    entry.offset = archive.size();
    entry.bytes = entry.stored_bytes = content.size();
    entry.crc = crc_of(content);
    lines::append_zip_local_header(archive, entry);
    archive.insert(archive.end(), content.begin(), content.end());
    entries.push_back(entry);
  }
  lines::append_zip_directory(archive, entries, archive.size());
  return lines_test::temp_file(std::string(archive.begin(), archive.end()), suffix);
}

// The metadata of a session at `rate` of logic channels `names`, in samples of `unit_size`
// bytes.
std::string metadata_of(const std::vector<std::string>& names, unsigned unit_size,
                        const std::string& rate = "1 MHz") {
  std::string metadata =
      "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" +
      std::to_string(names.size()) + "\nsamplerate=" + rate + "\ntotal analog=0\n";
  for (std::size_t probe = 1; probe <= names.size(); ++probe) {
    metadata += "probe" + std::to_string(probe) + "=" + names[probe - 1] + "\n";
  }
  return metadata + "unitsize=" + std::to_string(unit_size) + "\n";
}

// A session of one-byte samples of the logic channels `names`, each channel's samples as
// `levels` gives them, a string of 0 and 1 a channel.
std::string channels_session(const std::vector<std::string>& names,
                             const std::vector<std::string>& levels,
                             const std::string& rate = "1 MHz") {
  std::string samples(levels.front().size(), '\0');
  for (std::size_t channel = 0; channel < levels.size(); ++channel) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (levels[channel][i] == '1') samples[i] = static_cast<char>(samples[i] | 1 << channel);
    }
  }
  return stored_archive(
      {{"version", "2"}, {"metadata", metadata_of(names, 1, rate)}, {"logic-1-1", samples}});
}

TEST(SrSource, SaysWhichChannelItTookOfSeveralAndNamesTheOthers) {
  SKIP_WITHOUT_SIGROK();
  struct Case {
    const char* name;
    // "FILE" for the session of `channels` and `levels`: one-byte samples, some in whole words
    // of eight, some after them.
    std::string path;
    std::vector<std::string> channels;
    std::vector<std::string> levels;
    std::vector<LineEvent> events;
    std::vector<std::string> opened;  // the notices at the start, then at the end
    std::vector<std::string> ended;
  };
  const std::string analog = kFixtures + "/session_analog.sr";
  const Case cases[] = {
      {"TXD before the first",
       kSession,
       {},
       {},
       drain_vcd(kFixtures + "/handset_keys.vcd#TXD").events,
       {"FILE: the line is TXD, the logic channel of that name; the others: D0, D2 (name one "
        "after '#', as FILE#D0)"},
       {}},
      // The analog channel is none of the line's choices.
      {"an analog channel beside",
       analog,
       {},
       {},
       drain_vcd(kFixtures + "/handset_keys.vcd#TXD").events,
       {"FILE: the line is TXD, the logic channel of that name; the others: D0, D2 (name one "
        "after '#', as FILE#D0)"},
       {}},
      {"txd in any case",
       "FILE",
       {"D0", "txd"},
       {"1111", "1001"},
       {{1, 0}, {3, 1}},
       {"FILE: the line is txd, the logic channel of that name; the others: D0 (name one after "
        "'#', as FILE#D0)"},
       {}},
      {"no TXD: the first, and the one that changed",
       "FILE",
       {"D0", "D1", "D2"},
       {"11111111111111111111", "11111111111101111111", "11111111111111111111"},
       {},
       {"FILE: the line is D0, the first of its logic channels; the others: D1, D2 (name one "
        "after '#', as FILE#D1)"},
       {"FILE: the line, D0, never changed, but D1 did: replay it as FILE#D1"}},
      {"low throughout is no change",
       "FILE",
       {"A", "B", "C"},
       {"00000000000000000000", "11111111101111110000", "00000000000000001000"},
       {{0, 0}},
       {"FILE: the line is A, the first of its logic channels; the others: B, C (name one after "
        "'#', as FILE#B)"},
       {"FILE: the line, A, never changed, but B, C did (replay one as FILE#B)"}},
      {"none changed",
       "FILE",
       {"D0", "D1"},
       {"11111111111111111111", "00000000000000000000"},
       {},
       {"FILE: the line is D0, the first of its logic channels; the others: D1 (name one after "
        "'#', as FILE#D1)"},
       {}},
      {"named",
       kSession + "#TXD",
       {},
       {},
       drain_vcd(kFixtures + "/handset_keys.vcd#TXD").events,
       {},
       {}},
      {"named, never changing", kSession + "#D0", {}, {}, {}, {}, {}},
      // Too slow a rate for the program's ticks.
      {"10 kHz",
       "FILE10k",
       {"TXD"},
       {"1001"},
       {{1, 0}, {3, 1}},
       {"FILE: sampled at 10 kHz, too slowly to time the program's runs (its ticks are 19.28 "
        "us): keys may be shown wrong; sample at 250 kHz or more (1 MHz is best)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path == "FILE" ? channels_session(c.channels, c.levels)
                             : c.path == "FILE10k"
                                 ? channels_session(c.channels, c.levels, "10 kHz")
                                 : c.path;
    const std::string file = path.substr(0, path.find('#'));
    const auto with_file = [&](std::vector<std::string> notices) {
      for (std::string& notice : notices) {
        for (std::size_t at; (at = notice.find("FILE")) != std::string::npos;) {
          notice.replace(at, 4, file);
        }
      }
      return notices;
    };
    auto session = open_ok(path);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->take_notices(), with_file(c.opened));
    const Drained read = drain(*session);
    EXPECT_EQ(read.status, LineStatus::end) << session->error();
    EXPECT_EQ(read.events, c.events);
    EXPECT_EQ(session->take_notices(), with_file(c.ended));
    EXPECT_TRUE(session->take_notices().empty());
  }
}

TEST(SrSource, StampsChangesWithTheSampleIndexAtTheSessionsRate) {
  SKIP_WITHOUT_SIGROK();
  auto session = open_ok(kFixtures + "/handset_keys_250k.sr#TXD");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->time_base().denominator, 250'000u);
  const Drained from_session = drain(*session);
  const Drained from_vcd = drain_vcd(kFixtures + "/handset_keys.vcd#TXD");
  ASSERT_EQ(from_session.events.size(), from_vcd.events.size());
  // A sample for every four microseconds: a change shows in the sample it fell in.
  for (std::size_t i = 0; i < from_vcd.events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(from_session.events[i].level, from_vcd.events[i].level);
    EXPECT_EQ(from_session.events[i].time, from_vcd.events[i].time / 4);
  }
}

TEST(SrSource, ReportsSessionsItCannotReplayInOneLine) {
  SKIP_WITHOUT_SIGROK();
  // A session cut short before its first local header is whole.
  const std::string truncated =
      lines_test::temp_file(lines_test::contents(kSession).substr(0, 20), ".sr");
  const std::string not_zip = kFixtures + "/handset_keys.vcd";
  // A pipe, which a replay would wait on for its writer, and a folder.
  const std::string fifo = lines_test::temp_file("", ".fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = testing::TempDir();
  // A sample rate that is no rate: libsigrok's parser alone reads a negative one as a huge one.
  const auto rated = [](const std::string& rate, const std::string& suffix) {
    return stored_archive({{"version", "2"},
                           {"metadata", metadata_of({"TXD"}, 1, rate)},
                           {"logic-1-1", std::string("\1\1\0\0", 4)}},
                          suffix);
  };
  const std::string negative = rated("-1 MHz", "_negative.sr");
  const std::string zero = rated("0", "_zero.sr");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {kFixtures + "/missing.sr",
       kFixtures + "/missing.sr: cannot open: No such file or directory"},
      {truncated,
       truncated + ": not a sigrok session file, or a damaged one (zip: Not a zip archive)"},
      {not_zip, not_zip + ": not a sigrok session file, or a damaged one (zip: Not a zip archive)"},
      {kFixtures + "/session_no_metadata.sr",
       kFixtures + "/session_no_metadata.sr: not a sigrok session file (it has no metadata)"},
      {kFixtures + "/session_no_samplerate.sr",
       kFixtures + "/session_no_samplerate.sr: no sample rate in the session"},
      {kFixtures + "/session_no_logic.sr",
       kFixtures + "/session_no_logic.sr: no logic channels in the session"},
      {negative, negative + ": samplerate '-1 MHz' in its metadata is not a sample rate (a "
                            "positive number of hertz, as 1 MHz)"},
      {zero, zero + ": samplerate '0' in its metadata is not a sample rate (a positive number "
                    "of hertz, as 1 MHz)"},
      {kSession + "#RXD", kSession + ": no channel named RXD (channels: D0, TXD, D2)"},
      {kFixtures + "/session_analog.sr#A0",
       kFixtures + "/session_analog.sr: channel A0 is an analog channel; the line needs a logic "
                   "one (logic channels: D0, TXD, D2)"},
      {kFixtures + "/session_deflate64.sr",
       kFixtures + "/session_deflate64.sr: its metadata is compressed with Deflate64 (zip method "
                   "9), which qx_read cannot read: repack the archive with Deflate (7-Zip: "
                   "-mm=Deflate)"},
      {kSession + "#", kSession + ": no channel name after '#'"},
      {fifo, fifo + ": a sigrok session must be a file (its zip archive is read from its end), "
                    "not a pipe"},
      {folder, folder + ": a sigrok session must be a file (its zip archive is read from its "
                        "end), not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(open_sr(c.path, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  ::unlink(fifo.c_str());
}

// The number of `bytes` bytes at `at` in `text`, little-endian.
std::uint64_t field(const std::string& text, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(text[at + i]);
  return value;
}

void set_field(std::string& text, std::size_t at, int bytes, std::uint64_t value) {
  for (int i = 0; i < bytes; ++i) text[at + i] = static_cast<char>(value >> (8 * i));
}

// `archive` with the size of member `name` said to be `bytes` in its directory: in its entry,
// or in its zip64 extra field when the entry leaves the size to it.
std::string with_declared_size(std::string archive, const std::string& name, std::uint64_t bytes) {
  for (std::size_t at = archive.find("PK\1\2"); at != std::string::npos;
       at = archive.find("PK\1\2", at + 4)) {
    const std::size_t name_bytes = field(archive, at + 28, 2);
    const std::size_t extra = at + 46 + name_bytes;
    if (archive.compare(at + 46, name_bytes, name) != 0) continue;
    if (field(archive, at + 24, 4) != 0xffffffff) {
      set_field(archive, at + 24, 4, bytes);
      return archive;
    }
    for (std::size_t e = extra; e + 4 <= extra + field(archive, at + 30, 2);
         e += 4 + field(archive, e + 2, 2)) {
      if (field(archive, e, 2) != 1) continue;
      set_field(archive, e + 4, 8, bytes);
      return archive;
    }
  }
  ADD_FAILURE() << "no member " << name;
  return archive;
}

TEST(SrSource, GivesTheChangesBeforeADamagedChunkThenFails) {
  SKIP_WITHOUT_SIGROK();
  struct Case {
    std::string name;
    std::string path;
    std::string error;
    std::uint64_t good_until;  // the samples before the damage, and the line known up to there
  };
  std::vector<Case> cases = {
      // Its first chunk holds the first 1.2 s of handset_keys.sr; the second cannot be
      // inflated.
      {"damaged", kFixtures + "/session_damaged_chunk.sr",
       "damaged sample data: chunk 2 of 2 ends after 0 of its 1206151 samples", 1'200'000},
      // The chunk inflates whole, but the archive says it held other samples: its changes
      // are handed out before it is known.
      {"a CRC that fails", kFixtures + "/session_bad_crc.sr",
       "damaged sample data: chunk 1 of 1 fails its CRC check", 2'406'151},
      // The directory says the chunk is longer than it is: the line is known to its last sample.
      {"longer than it is",
       lines_test::temp_file(
           with_declared_size(lines_test::contents(kSession), "logic-1-1", 3'000'000), ".sr"),
       "damaged sample data: chunk 1 of 1 ends after 2406151 of its 3000000 samples", 2'406'151},
  };
  // ... and so does a zip64 extra field, as Info-ZIP's zip -fz writes one.
  const std::string folder = lines_test::temp_file("", ".d");
  ::unlink(folder.c_str());
  if (std::system(("mkdir -p '" + folder + "' && cd '" + folder + "' && unzip -q '" + kSession +
                   "' && zip -q -fz session.sr version metadata logic-1-1 2>/dev/null")
                      .c_str()) == 0) {
    cases.push_back(
        {"longer than it is, in zip64",
         lines_test::temp_file(with_declared_size(lines_test::contents(folder + "/session.sr"),
                                                  "logic-1-1", 5'000'000'000),
                               "_zip64.sr"),
         "damaged sample data: chunk 1 of 1 ends after 2406151 of its 5000000000 "
         "samples",
         2'406'151});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open_ok(c.path + "#TXD");
    ASSERT_NE(session, nullptr);
    const Drained from_session = drain(*session);
    EXPECT_EQ(from_session.status, LineStatus::error);
    EXPECT_EQ(session->error(), c.path + ": " + c.error);
    EXPECT_EQ(session->held_until(), c.good_until);
    std::vector<LineEvent> before;
    for (const LineEvent& event : drain_vcd(kFixtures + "/handset_keys.vcd#TXD").events) {
      if (event.time < c.good_until) before.push_back(event);
    }
    EXPECT_EQ(from_session.events, before);
    LineEvent event;
    EXPECT_EQ(session->next(event), LineStatus::error);
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(SrSource, ReadsAChunkLargerThanItInflatesAtOnce) {
  SKIP_WITHOUT_SIGROK();
  // 17 Mi samples in one chunk: the export, then idle.
  auto session = open_ok(kFixtures + "/session_long_chunk.sr#TXD");
  ASSERT_NE(session, nullptr);
  const Drained from_session = drain(*session);
  EXPECT_EQ(from_session.status, LineStatus::end) << session->error();
  EXPECT_EQ(from_session.events, drain_vcd(kFixtures + "/handset_keys.vcd#TXD").events);
  EXPECT_EQ(from_session.end, 17u << 20);
}

TEST(SrSource, ReadsTheChunksOfALongSessionInOrder) {
  SKIP_WITHOUT_SIGROK();
  // libsigrok writes chunks of 4 Mi samples: ten of them, more than are read ahead at once,
  // with changes on the last and first samples of chunks and runs across them.
  constexpr std::uint64_t kChunk = 4 << 20;
  std::vector<LineEvent> changes = {{kChunk - 1, 0},     {kChunk, 1},         {2 * kChunk, 0},
                                    {3 * kChunk + 5, 1}, {5 * kChunk - 1, 0}, {5 * kChunk + 1, 1},
                                    {7 * kChunk, 0},     {9 * kChunk + 17, 1}};
  const std::string path = lines_test::temp_file("", ".sr");
  lines::SrWriter writer;
  ASSERT_TRUE(writer.open(path, 1'000'000)) << writer.error();
  for (const LineEvent& change : changes) ASSERT_TRUE(writer.change(change.time, change.level));
  ASSERT_TRUE(writer.close(10 * kChunk - 3)) << writer.error();
  auto session = open_ok(path);
  ASSERT_NE(session, nullptr);
  const Drained from_session = drain(*session);
  EXPECT_EQ(from_session.status, LineStatus::end) << session->error();
  EXPECT_EQ(from_session.events, changes);
  EXPECT_EQ(from_session.end, 10 * kChunk - 3);
}

// A session of `changes` changes, one every 10 samples, written for the test.
std::string busy_session(std::size_t changes) {
  const std::string path = lines_test::temp_file("", ".sr");
  lines::SrWriter writer;
  EXPECT_TRUE(writer.open(path, 1'000'000)) << writer.error();
  for (std::size_t i = 0; i < changes; ++i) writer.change(10 * (i + 1), i % 2 == 0 ? 0 : 1);
  EXPECT_TRUE(writer.close(10 * (changes + 1))) << writer.error();
  return path;
}

TEST(SrSource, StreamsMoreChangesThanItQueues) {
  SKIP_WITHOUT_SIGROK();
  const std::size_t count = 100'000;
  auto session = open_ok(busy_session(count));
  ASSERT_NE(session, nullptr);
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  ASSERT_TRUE(session->progress(done, total));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(total, 10 * (count + 1));
  const Drained from_session = drain(*session);
  ASSERT_EQ(from_session.status, LineStatus::end) << session->error();
  ASSERT_EQ(from_session.events.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(from_session.events[i], (LineEvent{10 * (i + 1), std::uint8_t(i % 2 == 0 ? 0 : 1)}));
  }
  EXPECT_EQ(from_session.end, 10 * (count + 1));
  ASSERT_TRUE(session->progress(done, total));
  EXPECT_EQ(done, total);
}

TEST(SrSource, ClosesInTheMiddleOfASession) {
  SKIP_WITHOUT_SIGROK();
  // Its reading thread is held up by the full queue when the source goes.
  auto session = open_ok(busy_session(100'000));
  ASSERT_NE(session, nullptr);
  LineEvent event;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(session->next(event), LineStatus::change);
  session.reset();
  // And one that goes before it has been read at all.
  open_ok(kSession).reset();
}

// A session of `channels` logic channels D0, D1 ... in samples of `unit_size` bytes, stored,
// written for the test: `samples` samples, D0 and the last channel low from sample `low_at`.
std::string wide_session(unsigned channels, unsigned unit_size, std::size_t samples,
                         std::size_t low_at) {
  std::vector<std::string> names;
  for (unsigned channel = 0; channel < channels; ++channel) {
    names.push_back("D" + std::to_string(channel));
  }
  std::string data(samples * unit_size, '\xff');
  const unsigned last = channels - 1;
  for (std::size_t sample = low_at; sample < samples; ++sample) {
    data[sample * unit_size] = '\xfe';
    data[sample * unit_size + last / 8] &= static_cast<char>(~(1 << (last % 8)));
  }
  return stored_archive(
      {{"version", "2"}, {"metadata", metadata_of(names, unit_size)}, {"logic-1-1", data}});
}

TEST(SrSource, ReadsSamplesOfManyChannels) {
  SKIP_WITHOUT_SIGROK();
  // 1000 channels in 125-byte samples, as sigrok-cli reads them.
  const std::string path = wide_session(1000, 125, 1000, 600);
  for (const std::string channel : {"#D0", "#D999"}) {
    SCOPED_TRACE(channel);
    auto session = open_ok(path + channel);
    ASSERT_NE(session, nullptr);
    const Drained from_session = drain(*session);
    EXPECT_EQ(from_session.status, LineStatus::end) << session->error();
    EXPECT_EQ(from_session.events, (std::vector<LineEvent>{{600, 0}}));
    EXPECT_EQ(from_session.end, 1000u);
  }
  // Wider than the reader's block: the message names the limit.
  const std::string wide = wide_session(8, 100'000, 2, 1);
  std::string error;
  EXPECT_EQ(open_sr(wide, error), nullptr);
  EXPECT_EQ(error, wide + ": samples of 100000 bytes; the most it reads is 65536");
}

// A session whose directory needs zip64: more than 65535 files, or a chunk past 4 GiB (after a
// hole, the file sparse).
TEST(SrSource, ReadsADirectoryInZip64) {
  SKIP_WITHOUT_SIGROK();
  const std::string metadata =
      "[device 1]\ncapturefile=logic-1\ntotal probes=1\nsamplerate=1 MHz\nprobe1=TXD\n"
      "unitsize=1\n";
  struct Case {
    const char* name;
    std::size_t chunks;
    std::uint64_t hole;  // bytes before the chunks
  };
  const Case cases[] = {{"70000 chunks", 70'000, 0}, {"a chunk past 4 GiB", 2, 5ull << 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<lines::ZipEntry> entries;
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    const auto add = [&](std::vector<std::uint8_t>& out, std::uint64_t at, const std::string& name,
                         const std::string& content) {
      lines::ZipEntry entry;
      entry.name = name;
      entry.offset = at + out.size();
      entry.bytes = entry.stored_bytes = content.size();
      entry.crc = crc_of(content);
      lines::append_zip_local_header(out, entry);
      out.insert(out.end(), content.begin(), content.end());
      entries.push_back(entry);
    };
    add(head, 0, "version", "2");
    add(head, 0, "metadata", metadata);
    const std::uint64_t at = head.size() + c.hole;
    // Each chunk two samples: high, then low in the odd ones.
    for (std::size_t i = 0; i < c.chunks; ++i) {
      add(tail, at, "logic-1-" + std::to_string(i + 1),
          std::string(i % 2 == 0 ? "\x01\x01" : "\x01\x00", 2));
    }
    lines::append_zip_directory(tail, entries, at + tail.size());
    const std::string path = lines_test::temp_file(std::string(head.begin(), head.end()), ".sr");
    {
      std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(at));
      file.write(reinterpret_cast<const char*>(tail.data()),
                 static_cast<std::streamsize>(tail.size()));
    }
    auto session = open_ok(path);
    ASSERT_NE(session, nullptr);
    const Drained from_session = drain(*session);
    EXPECT_EQ(from_session.status, LineStatus::end) << session->error();
    std::vector<LineEvent> want;
    for (std::size_t i = 1; i < c.chunks; i += 2) {
      want.push_back({2 * i + 1, 0});
      if (i + 1 < c.chunks) want.push_back({2 * i + 2, 1});
    }
    EXPECT_EQ(from_session.events, want);
    EXPECT_EQ(from_session.end, 2 * c.chunks);
    std::remove(path.c_str());
  }
}

// A session whose 999 chunks are all one quiet gigabyte, as an attacker's archive lists one
// member many times: some hours of inflating without a change.
std::string endless_session() {
  constexpr std::uint64_t kChunkBytes = 1ull << 30;
  lines::RunDeflater deflater;
  deflater.start();
  deflater.run(1, kChunkBytes);
  deflater.finish();
  const std::string metadata =
      "[device 1]\ncapturefile=logic-1\ntotal probes=1\nsamplerate=1 MHz\nprobe1=TXD\n"
      "unitsize=1\n";
  std::vector<lines::ZipEntry> entries;
  std::vector<std::uint8_t> archive;
  const auto add = [&](const std::string& name, const std::string& content) {
    lines::ZipEntry entry;
    entry.name = name;
    entry.offset = archive.size();
    entry.bytes = entry.stored_bytes = content.size();
    entry.crc = crc_of(content);
    lines::append_zip_local_header(archive, entry);
    archive.insert(archive.end(), content.begin(), content.end());
    entries.push_back(entry);
  };
  add("version", "2");
  add("metadata", metadata);
  lines::ZipEntry chunk;
  chunk.name = "logic-1-1";
  chunk.offset = archive.size();
  chunk.method = lines::kZipDeflated;
  chunk.bytes = kChunkBytes;
  chunk.stored_bytes = deflater.out().size();
  // (Its true CRC: a reader that reads a quiet chunk by its runs gets to its end at once.)
  chunk.crc = lines::crc32_run(0, 1, kChunkBytes);
  lines::append_zip_local_header(archive, chunk);
  archive.insert(archive.end(), deflater.out().begin(), deflater.out().end());
  for (int i = 1; i <= 999; ++i) {
    chunk.name = "logic-1-" + std::to_string(i);
    entries.push_back(chunk);
  }
  lines::append_zip_directory(archive, entries, archive.size());
  return lines_test::temp_file(std::string(archive.begin(), archive.end()), ".sr");
}

TEST(SrSource, AStopEndsTheLineWhileItsChunksAreInflated) {
  SKIP_WITHOUT_SIGROK();
  auto session = open_ok(endless_session());
  ASSERT_NE(session, nullptr);
  // Asked to stop (a signal): the line ends where it is known, and its threads leave the
  // gigabyte they are inflating (the source goes at the end of the test).
  lines::request_stop();
  const Drained read = drain(*session);
  lines::clear_stop_request();
  EXPECT_EQ(read.status, LineStatus::end) << session->error();
  EXPECT_TRUE(read.events.empty());
  EXPECT_LT(read.end, 999ull << 30);
}

TEST(SrSource, SaysSoWhenBuiltWithoutLibsigrok) {
  if (lines::sigrok_available()) GTEST_SKIP() << "built with libsigrok";
  std::string error;
  EXPECT_EQ(open_sr(kSession, error), nullptr);
  EXPECT_EQ(error, kSession + ": built without libsigrok (install libsigrok-dev and build again)");
}

}  // namespace
