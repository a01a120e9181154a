// Sessions whose samples are more than a byte: the line in any bit of any byte of a sample,
// and samples split between two reads of a chunk (a stored chunk is read in pieces whose size
// is no multiple of 3 or 13 bytes; an incompressible deflated one is inflated in pieces of
// whatever size its blocks give).
#ifdef QX_HAVE_SIGROK

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "line_events.h"
#include "lines/sigrok/sr_source.h"

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines_test::drain;
using lines_test::Drained;

struct Layout {
  unsigned unit_size;
  unsigned channel;
  zip_int32_t method;  // of the chunk: ZIP_CM_STORE or ZIP_CM_DEFLATE
};

std::string describe(const Layout& layout) {
  return "channel " + std::to_string(layout.channel) + " of " + std::to_string(layout.unit_size) +
         "-byte samples, " + (layout.method == ZIP_CM_STORE ? "stored" : "deflated");
}

// Samples whose channel changes every `every` samples, from low at sample 0, and whose other
// bits are noise (which no deflate can shrink); `changes` gets the changes.
std::vector<std::uint8_t> samples(const Layout& layout, std::size_t count, std::size_t every,
                                  std::vector<LineEvent>& changes) {
  std::mt19937 noise(11);
  std::vector<std::uint8_t> bytes(count * layout.unit_size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(noise());
  const auto bit = static_cast<std::uint8_t>(1u << (layout.channel % 8));
  std::uint8_t level = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % every == 0) {
      level ^= 1;
      changes.push_back({i, level});
    }
    std::uint8_t& byte = bytes[i * layout.unit_size + layout.channel / 8];
    byte = static_cast<std::uint8_t>(level ? byte | bit : byte & ~bit);
  }
  return bytes;
}

// A session file at `path` as libsigrok writes one: channels D0.. filling the sample, at
// 1 MHz, the samples in one chunk.
void write_session(const std::string& path, const Layout& layout,
                   const std::vector<std::uint8_t>& bytes) {
  std::string metadata =
      "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" +
      std::to_string(layout.unit_size * 8) + "\nsamplerate=1 MHz\ntotal analog=0\n";
  for (unsigned i = 0; i < layout.unit_size * 8; ++i) {
    metadata += "probe" + std::to_string(i + 1) + "=D" + std::to_string(i) + "\n";
  }
  metadata += "unitsize=" + std::to_string(layout.unit_size) + "\n";
  const std::string version = "2";
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << error;
  const auto add = [zip](const char* name, const void* data, std::size_t size, zip_int32_t method) {
    zip_source_t* source = zip_source_buffer(zip, data, size, 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(zip, name, source, ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << zip_strerror(zip);
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, 0), 0);
  };
  add("version", version.data(), version.size(), ZIP_CM_STORE);
  add("metadata", metadata.data(), metadata.size(), ZIP_CM_DEFLATE);
  add("logic-1-1", bytes.data(), bytes.size(), layout.method);
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

TEST(SrSampleSizes, ReadsTheLineInAnyBitOfSamplesOfAnySize) {
  SKIP_WITHOUT_SIGROK();
  // Stored chunks larger than a read, so that samples of 3 and 13 bytes are split between
  // reads; a deflated chunk of noise, inflated by zlib in pieces; the line in the first and
  // the last bit of a sample, and in a middle byte.
  const Layout layouts[] = {
      {2, 0, ZIP_CM_DEFLATE},  {2, 15, ZIP_CM_DEFLATE}, {2, 9, ZIP_CM_STORE},
      {3, 0, ZIP_CM_STORE},    {3, 23, ZIP_CM_STORE},   {3, 1, ZIP_CM_DEFLATE},
      {13, 3, ZIP_CM_STORE},   {13, 103, ZIP_CM_STORE}, {13, 50, ZIP_CM_STORE},
      {13, 0, ZIP_CM_DEFLATE},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(describe(layout));
    // Some 1.2 MB of samples: several reads of a stored chunk, and a deflated chunk too large
    // to be inflated whole at once.
    const std::size_t count = (1'200'000 + layout.unit_size - 1) / layout.unit_size;
    std::vector<LineEvent> changes;
    const std::vector<std::uint8_t> bytes = samples(layout, count, 3, changes);
    const std::string path = lines_test::temp_file("", ".sr");
    write_session(path, layout, bytes);
    std::string error;
    auto session = lines::open_sr(path + "#D" + std::to_string(layout.channel), error);
    ASSERT_NE(session, nullptr) << error;
    const Drained drained = drain(*session);
    EXPECT_EQ(drained.status, LineStatus::end) << session->error();
    ASSERT_EQ(drained.events.size(), changes.size());
    // The first wrong change tells where.
    for (std::size_t i = 0; i < changes.size(); ++i) {
      ASSERT_EQ(drained.events[i], changes[i]) << "change " << i;
    }
    EXPECT_EQ(drained.end, count);
  }
}

}  // namespace

#endif  // QX_HAVE_SIGROK
