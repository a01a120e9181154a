#include "lines/sigrok/run_inflate.h"

#include <gtest/gtest.h>

#if __has_include(<zlib.h>)
#include <zlib.h>
#define QX_TEST_ZLIB 1
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lines/sigrok/run_deflate.h"

namespace {

using lines::RunInflater;
using Runs = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

std::string bytes_of(const Runs& runs) {
  std::string bytes;
  for (const auto& [value, count] : runs) bytes.append(count, static_cast<char>(value));
  return bytes;
}

// The runs a stream inflates to, written out; "not runs" when the inflater declines it.
std::string inflated(const std::vector<std::uint8_t>& stream, std::uint64_t size) {
  RunInflater inflater;
  if (inflater.inflate(stream.data(), stream.size(), size, 1 << 20) != RunInflater::Result::runs) {
    return "not runs";
  }
  for (std::size_t i = 1; i < inflater.runs().size(); ++i) {
    EXPECT_NE(inflater.runs()[i].first, inflater.runs()[i - 1].first) << "runs not merged";
  }
  return bytes_of(inflater.runs());
}

#ifdef QX_TEST_ZLIB
// `bytes` deflated raw by zlib at `level` with `strategy`.
std::vector<std::uint8_t> zlib_deflated(const std::string& bytes, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
#endif

const Runs kLines[] = {
    {{1, 1}},
    {{0, 1}, {1, 1}, {0, 2}, {1, 3}, {0, 257}, {1, 258}, {0, 259}, {1, 1033}},
    {{1, 4 << 20}},
    {{1, 1'000'000}, {0, 5'000}, {1, 3'000'000}},
    {{2, 7}, {0, 1}, {2, 300}},
};

// A line's runs, deflated for their runs (the session writer's way, and zlib's run-length
// strategy at every level and its stored and fixed blocks), inflate to the same bytes.
TEST(RunInflater, InflatesStreamsOfRunsToTheirBytes) {
  for (const Runs& runs : kLines) {
    const std::string want = bytes_of(runs);
    SCOPED_TRACE(std::to_string(runs.size()) + " runs, " + std::to_string(want.size()) + " bytes");
    lines::RunDeflater deflater;
    deflater.start();
    for (const auto& [value, count] : runs) deflater.run(value, count);
    deflater.finish();
    EXPECT_TRUE(inflated(deflater.out(), want.size()) == want);
#ifdef QX_TEST_ZLIB
    for (const int level : {0, 1, 6, 9}) {
      SCOPED_TRACE("zlib level " + std::to_string(level));
      EXPECT_TRUE(inflated(zlib_deflated(want, level, Z_RLE), want.size()) == want);
    }
    // Other strategies may match at other distances: the stream is then declined, never
    // misread.
    for (const int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
      const std::string got = inflated(zlib_deflated(want, 6, strategy), want.size());
      EXPECT_TRUE(got == want || got == "not runs") << "strategy " << strategy;
    }
#endif
  }
}

// What is no stream of runs, or no whole stream of its size, is left to the general inflater,
// which says what is wrong with it.
TEST(RunInflater, DeclinesWhatIsNoStreamOfRuns) {
  lines::RunDeflater deflater;
  deflater.start();
  deflater.run(1, 10'000);
  deflater.run(0, 10);
  deflater.finish();
  const std::vector<std::uint8_t> stream = deflater.out();
  EXPECT_EQ(inflated(stream, 10'009), "not runs");  // longer than its size
  EXPECT_EQ(inflated(stream, 10'011), "not runs");  // shorter
  EXPECT_EQ(inflated({stream.begin(), stream.end() - 2}, 10'010), "not runs");  // cut short
  std::vector<std::uint8_t> damaged = stream;
  damaged[0] ^= 0x06;  // the block's type made 3, which is none
  EXPECT_EQ(inflated(damaged, 10'010), "not runs");
  // More runs than asked for.
  RunInflater inflater;
  EXPECT_EQ(inflater.inflate(stream.data(), stream.size(), 10'010, 1),
            RunInflater::Result::not_runs);
#ifdef QX_TEST_ZLIB
  // A pattern repeated at a distance longer than one byte.
  std::string pattern;
  for (int i = 0; i < 5'000; ++i) pattern += std::string("\x01\x01\x00", 3);
  EXPECT_TRUE(inflated(zlib_deflated(pattern, 6, Z_DEFAULT_STRATEGY), pattern.size()) ==
              "not runs");
#endif
}

}  // namespace
