// A recording tells how far through its file it is, for the progress of a long replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "line_events.h"
#include "lines/event_list_source.h"
#include "lines/vcd/vcd_source.h"

namespace {

TEST(VcdProgress, GrowsWithTheChangesReadAndEndsAtTheFileSize) {
  std::string body = "$timescale 1 us $end\n$var wire 1 ! TXD $end\n$enddefinitions $end\n";
  // Appended piece by piece: GCC 12's -Wrestrict misreads "#" + std::string at -O3.
  for (int i = 1; i <= 2000; ++i) {
    body += '#';
    body += std::to_string(i * 10);
    body += i % 2 ? " 0!\n" : " 1!\n";
  }
  body += "#30000\n";
  const std::string path = lines_test::temp_file(body);
  std::string error;
  // A buffer much smaller than the file, so that it is read in many pieces.
  auto source = lines::open_vcd(path, error, 256);
  ASSERT_NE(source, nullptr) << error;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  ASSERT_TRUE(source->progress(done, total));
  EXPECT_EQ(total, body.size());
  std::uint64_t before = done;
  lines::LineEvent event;
  int changes = 0;
  while (source->next(event) == lines::LineStatus::change) {
    ASSERT_TRUE(source->progress(done, total));
    EXPECT_GE(done, before);
    EXPECT_LE(done, total);
    before = done;
    if (++changes == 1000) {
      EXPECT_GT(done, total / 3);
      EXPECT_LT(done, total * 2 / 3);
    }
  }
  EXPECT_EQ(changes, 2000);
  ASSERT_TRUE(source->progress(done, total));
  EXPECT_EQ(done, total);
}

TEST(VcdProgress, ALineFromMemoryCannotTell) {
  lines::EventListSource line({}, 10);
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  EXPECT_FALSE(line.progress(done, total));
}

}  // namespace
