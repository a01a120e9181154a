#include "lines/vcd/vcd_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "line_events.h"
#include "lines/event_list_source.h"
#include "lines/vcd/vcd_source.h"

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines::TimeBase;
using lines::VcdWriter;
using lines_test::contents;
using lines_test::drain;
using lines_test::Drained;
using lines_test::temp_file;

TEST(VcdWriter, WritesASigrokStyleFile) {
  const std::string path = temp_file("");
  VcdWriter writer;
  ASSERT_TRUE(writer.open(path, TimeBase{1, 1'000'000})) << writer.error();
  ASSERT_TRUE(writer.change(50000, 0));
  ASSERT_TRUE(writer.change(55006, 1));
  ASSERT_TRUE(writer.change(55006, 0));
  ASSERT_TRUE(writer.close(105006)) << writer.error();
  EXPECT_EQ(contents(path),
            "$timescale 1 us $end\n"
            "$scope module qx_read $end\n"
            "$var wire 1 ! TXD $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "1!\n"
            "#50000\n"
            "0!\n"
            "#55006\n"
            "1!\n"
            "0!\n"
            "#105006\n");
}

TEST(VcdWriter, WrittenFilesReadBackToTheSameLine) {
  struct Case {
    const char* name;
    TimeBase base;
    std::uint8_t initial;
    lines::LineBuilder line;
  };
  std::vector<Case> cases;
  cases.push_back({"frames in us",
                   {1, 1'000'000},
                   1,
                   lines::LineBuilder().idle(50000).frame({5006, 834, 1669}).idle(50000)});
  cases.push_back({"frames in 10 ns",
                   {10, 1'000'000'000},
                   1,
                   lines::LineBuilder().idle(5'000'000).frame({333'720, 83'430}).idle(10)});
  // The idle stretch of 2^48 - 1 ticks puts the last fall at tick 2^48 + 6, so times that do not
  // fit 32 bits make the round trip too.
  cases.push_back({"starts low, in 100 fs",
                   {100, 1'000'000'000'000'000},
                   0,
                   lines::LineBuilder().idle(0).low(7).idle(0xFFFF'FFFF'FFFFull).low(1)});
  // No change at all: the file holds just the starting level and the end at 3.
  cases.push_back({"nothing in s", {1, 1}, 1, lines::LineBuilder().idle(3)});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LineEvent> events = c.line.events();
    if (c.initial == 0) {
      // The builder starts high; a line that starts low has its first change at 0.
      ASSERT_FALSE(events.empty());
      ASSERT_EQ(events.front().time, 0u);
      // The starting level passed to open already says the line is low at 0, so the change is not
      // written a second time. The comparison below still uses the full list: the reader has to
      // report a low start as a change at 0.
      events.erase(events.begin());
    }
    const std::string path = temp_file("", std::string("_") + c.name + ".vcd");
    VcdWriter writer;
    ASSERT_TRUE(writer.open(path, c.base, c.initial)) << writer.error();
    for (const LineEvent& event : events) ASSERT_TRUE(writer.change(event.time, event.level));
    ASSERT_TRUE(writer.close(c.line.now())) << writer.error();

    std::string error;
    auto source = lines::open_vcd(path, error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->time_base().numerator, c.base.numerator);
    EXPECT_EQ(source->time_base().denominator, c.base.denominator);
    const Drained got = drain(*source);
    ASSERT_EQ(got.status, LineStatus::end) << source->error();
    EXPECT_EQ(got.events, c.line.events());
    EXPECT_EQ(got.end, c.line.now());
  }
}

TEST(VcdWriter, RefusesWhatAVcdCannotHold) {
  const std::string path = temp_file("");
  VcdWriter writer;
  EXPECT_FALSE(writer.open(path, TimeBase{1, 1'193'180}));
  EXPECT_EQ(writer.error(), path + ": no VCD timescale for 1/1193180 s");
  // A VCD timescale is 1, 10 or 100 of a decimal unit, so 3 ms has no spelling either.
  EXPECT_FALSE(writer.open(path, TimeBase{3, 1'000}));
  EXPECT_FALSE(writer.open("no/such/dir/x.vcd", TimeBase{1, 1'000}));
  EXPECT_EQ(writer.error(), "no/such/dir/x.vcd: cannot create: No such file or directory");

  // A refused open does not use the writer up; the same object opens here.
  ASSERT_TRUE(writer.open(path, TimeBase{1, 1'000}));
  ASSERT_TRUE(writer.change(10, 0));
  EXPECT_FALSE(writer.change(9, 1));
  EXPECT_EQ(writer.error(), path + ": change at 9 after 10");
  // The message names 10 and not 9, so the refused change did not move the last accepted time.
  EXPECT_FALSE(writer.close(5));
  EXPECT_EQ(writer.error(), path + ": end at 5 before the change at 10");
}

}  // namespace
