#include "lines/sigrok/run_deflate.h"

#include <gtest/gtest.h>

#if __has_include(<zlib.h>)
#include <zlib.h>
#define QX_TEST_ZLIB 1
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Runs = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

#ifdef QX_TEST_ZLIB
// The stream inflated by zlib; false when zlib finds it no whole stream of `size` bytes.
bool inflated(const std::vector<std::uint8_t>& stream, std::size_t size, std::string& out) {
  out.assign(size + 1, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return whole;
}
#endif

// Runs of every length a match or its remainder takes a code of its own for, at each level,
// inflate (zlib) to their bytes, and cost no more than deflate's least for long runs.
TEST(RunDeflater, RunsInflateToTheirBytes) {
#ifndef QX_TEST_ZLIB
  GTEST_SKIP() << "built without zlib";
#else
  const Runs cases[] = {
      {{1, 1}},
      {{0, 1}, {1, 1}, {0, 1}, {1, 2}, {0, 3}, {1, 4}},
      {{1, 257}, {0, 258}, {1, 259}, {0, 260}, {1, 261}},
      {{0, 10},
       {1, 11},
       {0, 18},
       {1, 19},
       {0, 34},
       {1, 35},
       {0, 66},
       {1, 67},
       {0, 130},
       {1, 131},
       {0, 226},
       {1, 227},
       {0, 516},
       {1, 517}},
      {{1, 4 << 20}},
      {{1, 1'000'000}, {0, 5'000}, {1, 3'000'000}},
      {{2, 7}, {0, 1}, {2, 300}},
  };
  for (const Runs& runs : cases) {
    std::string want;
    for (const auto& [value, count] : runs) want.append(count, static_cast<char>(value));
    SCOPED_TRACE(std::to_string(runs.size()) + " runs, " + std::to_string(want.size()) + " bytes");
    lines::RunDeflater deflater;
    deflater.start();
    for (const auto& [value, count] : runs) deflater.run(value, count);
    deflater.finish();
    std::string got;
    ASSERT_TRUE(inflated(deflater.out(), want.size(), got));
    EXPECT_EQ(got, want);
    // Two bits for 258 bytes, a literal for each run, the header.
    EXPECT_LE(deflater.out().size(), want.size() / 1032 + 3 * runs.size() + 40);
  }
  // Used again, it starts a new stream.
  lines::RunDeflater deflater;
  for (int round = 0; round < 2; ++round) {
    deflater.start();
    deflater.run(0, 1000);
    deflater.finish();
    std::string got;
    ASSERT_TRUE(inflated(deflater.out(), 1000, got));
    EXPECT_EQ(got, std::string(1000, '\0'));
  }
#endif
}

}  // namespace
