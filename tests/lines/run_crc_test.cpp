#include "lines/sigrok/run_crc.h"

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

// Runs of every value and of the lengths where the tables' parts meet give zlib's CRC of their
// bytes, from nothing and after other data.
TEST(RunCrc, IsZlibsCrcOfTheRunsBytes) {
#ifndef QX_TEST_ZLIB
  GTEST_SKIP() << "built without zlib";
#else
  const Runs cases[] = {
      {},
      {{1, 0}},
      {{0, 1}},
      {{1, 1}},
      {{0, 1}, {1, 1}, {0, 2}, {1, 3}, {0, 255}, {1, 256}, {0, 257}},
      {{1, 65535}, {0, 65536}, {1, 65537}},
      {{0xff, 300}, {0x80, 7}, {0x5a, 70000}},
      {{1, (1 << 24) - 1}, {0, (1 << 24) + 1}},
      {{1, 3'000'000}, {0, 4'200'000}},
  };
  for (const Runs& runs : cases) {
    for (const std::string before : {"", "123456789"}) {
      std::string bytes = before;
      for (const auto& [value, count] : runs) bytes.append(count, static_cast<char>(value));
      SCOPED_TRACE(std::to_string(runs.size()) + " runs after '" + before + "'");
      std::uint32_t crc = static_cast<std::uint32_t>(crc32(
          0, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size())));
      for (const auto& [value, count] : runs) crc = lines::crc32_run(crc, value, count);
      EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                           static_cast<uInt>(bytes.size())));
    }
  }
  // Runs too long to write out: a run is the run of its two parts, and zlib combines the CRCs
  // of parts in the same way.
  for (const std::uint64_t count : {std::uint64_t{1} << 32, (std::uint64_t{5} << 32) + 12345}) {
    SCOPED_TRACE(count);
    const std::uint64_t first = count / 3;
    const std::uint32_t whole = lines::crc32_run(0x1234, 1, count);
    EXPECT_EQ(whole, lines::crc32_run(lines::crc32_run(0x1234, 1, first), 1, count - first));
    EXPECT_EQ(lines::crc32_run(0, 0, count),
              crc32_combine64(lines::crc32_run(0, 0, first), lines::crc32_run(0, 0, count - first),
                              static_cast<z_off64_t>(count - first)));
  }
#endif
}

}  // namespace
