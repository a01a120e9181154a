#include "lines/vcd_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "line_events.h"

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines::open_vcd;
using lines::TimeBase;
using lines_test::drain;
using lines_test::Drained;
using lines_test::temp_file;

const std::string kFixtures = QX_FIXTURES;

// The declarations of a small sigrok-style file: TXD and D1, an 8-bit bus and a real.
const std::string kHeader =
    "$timescale 1 us $end\n"          // 1
    "$scope module libsigrok $end\n"  // 2
    "$var wire 1 ! TXD $end\n"        // 3
    "$var wire 1 \" D1 $end\n"        // 4
    "$var wire 8 # BUS $end\n"        // 5
    "$var real 64 $ R $end\n"         // 6
    "$upscope $end\n"                 // 7
    "$enddefinitions $end\n";         // 8; the body starts on line 9

std::unique_ptr<lines::LineSource> open_ok(const std::string& path,
                                           std::size_t buffer = lines::kVcdBufferBytes) {
  std::string error;
  auto source = open_vcd(path, error, buffer);
  EXPECT_NE(source, nullptr) << error;
  return source;
}

Drained read_all(const std::string& path, std::size_t buffer = lines::kVcdBufferBytes) {
  auto source = open_ok(path, buffer);
  if (source == nullptr) return {};
  Drained out = drain(*source);
  EXPECT_EQ(out.status, LineStatus::end) << source->error();
  return out;
}

Drained read_body(const std::string& body) {
  return read_all(temp_file(kHeader + body));
}

TEST(VcdSource, ReadsTheNamedSignalOfASigrokExport) {
  auto source = open_ok(kFixtures + "/sigrok_txd.vcd#TXD");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->time_base().numerator, 1u);
  EXPECT_EQ(source->time_base().denominator, 1'000'000u);
  EXPECT_EQ(source->initial_level(), 1);
  EXPECT_FALSE(source->live());
  const Drained got = drain(*source);
  ASSERT_EQ(got.status, LineStatus::end) << source->error();
  const std::vector<LineEvent> want = {{50000, 0},  {55006, 1},  {105006, 0},
                                       {110012, 1}, {110846, 0}, {112515, 1}};
  EXPECT_EQ(got.events, want);
  EXPECT_EQ(got.end, 162515u);
  // The end stays the end.
  LineEvent event;
  EXPECT_EQ(source->next(event), LineStatus::end);
  EXPECT_EQ(event.time, 162515u);
}

TEST(VcdSource, PicksTheFirstOneBitSignalUnlessOneIsNamed) {
  struct Case {
    std::string file;
    std::vector<LineEvent> events;
    std::uint64_t end;
  };
  const Case cases[] = {
      {"sigrok_txd.vcd",
       {{50000, 0}, {55006, 1}, {105006, 0}, {110012, 1}, {110846, 0}, {112515, 1}},
       162515},
      {"sigrok_txd.vcd#D1", {{0, 0}, {50000, 1}, {60000, 0}, {110846, 1}, {162515, 0}}, 162515},
      // The 8-bit bus comes first; multi-character identifiers; values in $dumpvars.
      {"nested_scopes.vcd", {{0, 0}, {10, 1}, {20, 0}, {30, 1}}, 40},
      {"nested_scopes.vcd#TXD", {{10, 0}, {30, 1}}, 40},
      {"nested_scopes.vcd#top.uart.TXD", {{10, 0}, {30, 1}}, 40},
      {"nested_scopes.vcd#top.CLK", {{0, 0}, {10, 1}, {20, 0}, {30, 1}}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Drained got = read_all(kFixtures + "/" + c.file);
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.end, c.end);
  }
}

TEST(VcdSource, ReadsTheSameThroughAnyBufferSize) {
  for (const std::string file : {"sigrok_txd.vcd", "nested_scopes.vcd#TXD"}) {
    const Drained whole = read_all(kFixtures + "/" + file);
    for (std::size_t buffer = 16; buffer <= 40; ++buffer) {
      SCOPED_TRACE(file + " through " + std::to_string(buffer) + " bytes");
      const Drained got = read_all(kFixtures + "/" + file, buffer);
      EXPECT_EQ(got.events, whole.events);
      EXPECT_EQ(got.end, whole.end);
    }
  }
}

TEST(VcdSource, ReadsEveryTimescaleWrittenAnyWay) {
  struct Case {
    std::string timescale;
    TimeBase base;
  };
  std::vector<Case> cases = {
      {"$timescale 10us $end", {10, 1'000'000}},
      {"$timescale\n 1 ns\n$end", {1, 1'000'000'000}},
      {"$timescale 100\nps $end", {100, 1'000'000'000'000}},
      {"$timescale\n\t1\n\tfs\n$end", {1, 1'000'000'000'000'000}},
  };
  const std::pair<const char*, std::uint64_t> units[] = {
      {"s", 1},
      {"ms", 1'000},
      {"us", 1'000'000},
      {"ns", 1'000'000'000},
      {"ps", 1'000'000'000'000},
      {"fs", 1'000'000'000'000'000},
  };
  for (const auto& [unit, per_second] : units) {
    for (const std::uint64_t multiplier : {1, 10, 100}) {
      cases.push_back({"$timescale " + std::to_string(multiplier) + " " + unit + " $end",
                       {multiplier, per_second}});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timescale);
    const std::string path =
        temp_file(c.timescale + "\n$var wire 1 ! TXD $end\n$enddefinitions $end\n#7 0!\n#9\n");
    auto source = open_ok(path);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->time_base().numerator, c.base.numerator);
    EXPECT_EQ(source->time_base().denominator, c.base.denominator);
    const Drained got = drain(*source);
    EXPECT_EQ(got.events, (std::vector<LineEvent>{{7, 0}}));
    EXPECT_EQ(got.end, 9u);
  }
}

TEST(VcdSource, SkipsOtherSignalsVectorRealAndUnknownValues) {
  const Drained got = read_body(
      "#0 1! b1010 # r1.5 $ x\"\n"
      "#10 0! r-2.25e3 $ bxx01 # z\"\n"
      "#20 B1111 # R0 $ 1\" 1!\n"
      "#30 b1 ! b0 # b0001 !\n"
      "#40\n");
  // Repeated levels need not show; a 1-bit vector value counts as a change.
  const std::vector<LineEvent> want = {{10, 0}, {20, 1}};
  EXPECT_EQ(got.events, want);
  EXPECT_EQ(got.end, 40u);
}

TEST(VcdSource, GivesEveryChangeAtOneTimeStampInOrder) {
  const Drained got = read_body("#10 0! 1! 0!\n#20 1!\n#20 0!\n#25\n");
  const std::vector<LineEvent> want = {{10, 0}, {10, 1}, {10, 0}, {20, 1}, {20, 0}};
  EXPECT_EQ(got.events, want);
  EXPECT_EQ(got.end, 25u);
}

TEST(VcdSource, KeepsTheLevelThroughDumpOff) {
  const Drained got = read_body(
      "$dumpvars 1! 0\" $end\n"
      "#10 0!\n"
      "#20 $dumpoff x! x\" bx # $end\n"
      "#25 $comment the line was cut off here 1! $end\n"
      "#30 $dumpon 1! 0\" $end\n"
      "#40 0! $dumpall 0! $end\n"
      "#50 $dumpoff bx ! $end\n"
      "#60\n");
  const std::vector<LineEvent> want = {{10, 0}, {30, 1}, {40, 0}};
  EXPECT_EQ(got.events, want);
  EXPECT_EQ(got.end, 60u);
}

TEST(VcdSource, KeepsTimesBeyondSixtyThreeBitsExact) {
  // 10^19 fs is past 2^63; the largest 64-bit time stamp still reads.
  const std::string path = temp_file(
      "$timescale 1 fs $end\n$var wire 1 ! TXD $end\n$enddefinitions $end\n"
      "#10000000000000000000 0!\n#18446744073709551615\n");
  auto source = open_ok(path);
  ASSERT_NE(source, nullptr);
  const Drained got = drain(*source);
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0].time, 10'000'000'000'000'000'000u);
  EXPECT_EQ(got.end, UINT64_MAX);
}

TEST(VcdSource, AnEmptyBodyEndsAtTimeZero) {
  const Drained got = read_body("");
  EXPECT_TRUE(got.events.empty());
  EXPECT_EQ(got.end, 0u);
}

// Problems of the body: the changes before the problem come out, then the error.
TEST(VcdSource, ReportsBadBodiesWithFileLineAndReason) {
  struct Case {
    std::string body;
    std::string error;  // after the path
    std::size_t changes_before;
  };
  const Case cases[] = {
      {"#0 1!\n#10 0!\n#20 x!\n", ":11: x on signal TXD", 1},
      {"#0 X!\n", ":9: x on signal TXD", 0},
      {"#0 z!\n", ":9: z on signal TXD", 0},
      {"#0 b1x !\n", ":9: x on signal TXD", 0},
      {"#0 bx !\n", ":9: x on signal TXD", 0},
      {"#0 bz\n!\n", ":9: z on signal TXD", 0},
      {"$dumpvars x! $end\n", ":9: x on signal TXD", 0},
      {"$dumpoff z! $end\n", ":9: z on signal TXD", 0},
      {"$dumpoff $end\n#5 x!\n", ":10: x on signal TXD", 0},
      {"#10 0!\n#5 1!\n", ":10: time goes backwards (#5 after #10)", 1},
      {"#0 1%\n", ":9: unknown identifier '%'", 0},
      {"#0 b1010 %\n", ":9: unknown identifier '%'", 0},
      {"#0 r1.5 !!\n", ":9: unknown identifier '!!'", 0},
      {"#0 1\n", ":9: value without identifier '1'", 0},
      {"#0 b1010", ":9: value without identifier", 0},
      {"#18446744073709551616 0!\n", ":9: time stamp #18446744073709551616 does not fit in 64 bits",
       0},
      {"#12a 0!\n", ":9: bad time stamp '#12a'", 0},
      {"#\n", ":9: bad time stamp '#'", 0},
      {"#0 r1.5 !\n", ":9: real value on signal TXD", 0},
      {"#0 b10 !\n", ":9: value b10 too wide for signal TXD", 0},
      {"#0 b12 #\n", ":9: bad value 'b12'", 0},
      {"#0 0! hello\n", ":9: unexpected 'hello'", 1},
      {"#0\n$end\n", ":10: unexpected $end", 0},
      {"$var wire 1 % X $end\n", ":9: unexpected '$var'", 0},
      {"$dumpvars $dumpon $end\n", ":9: unexpected '$dumpon'", 0},
      {"#0 0!\n$dumpvars\n1!\n", ":10: missing $end of the dump block", 2},
      {"#0 0!\n$comment 1!\n", ":10: missing $end of $comment", 1},
  };
  // Error lines stay right however the buffer cuts the file.
  for (const std::size_t buffer : {lines::kVcdBufferBytes, std::size_t{24}, std::size_t{25}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.body + " through " + std::to_string(buffer) + " bytes");
      const std::string path = temp_file(kHeader + c.body);
      auto source = open_ok(path, buffer);
      ASSERT_NE(source, nullptr);
      const Drained got = drain(*source);
      EXPECT_EQ(got.status, LineStatus::error);
      EXPECT_EQ(source->error(), path + c.error);
      EXPECT_EQ(got.events.size(), c.changes_before);
      LineEvent event;
      EXPECT_EQ(source->next(event), LineStatus::error);
    }
  }
}

TEST(VcdSource, ReportsBadHeadersWhenOpened) {
  struct Case {
    std::string content;
    std::string signal;
    std::string error;  // after the path
  };
  const Case cases[] = {
      {"$timescale 1 us $end\n$scope module x $end\n$var wire 1 ! TXD", "", ":3: truncated header"},
      {"$timescale 1 us $end\n$var wire 1 ! TXD $end\n", "", ":2: truncated header"},
      {"$timescale 1 us $end\n$comment\nnever closed\n", "", ":3: truncated header"},
      {"$timescale 1 us", "", ":1: truncated header"},
      {"", "", ":1: truncated header"},
      {"$timescale 1 us $end\n$var wire 8 # BUS $end\n$var real 64 $ R $end\n"
       "$var event 1 % E $end\n$enddefinitions $end\n",
       "", ": no 1-bit signal"},
      {kHeader, "RXD", ": no signal named RXD"},
      {kHeader, "libsigrok.D2", ": no signal named libsigrok.D2"},
      {kHeader, "BUS", ": signal BUS is not a 1-bit signal"},
      {kHeader, "R", ": signal R is not a 1-bit signal"},
      {"$timescale 1 us $end\n$scope module a $end\n$var wire 1 ! TXD $end\n$upscope $end\n"
       "$scope module b $end\n$var wire 1 \" TXD $end\n$upscope $end\n$enddefinitions $end\n",
       "TXD", ": more than one signal named TXD"},
      {"$var wire 1 ! TXD $end\n$enddefinitions $end\n", "", ": no $timescale"},
      {"$timescale 1000 ns $end\n", "", ":1: bad timescale '1000 ns'"},
      {"$timescale\n1.5 ns\n$end\n", "", ":1: bad timescale '1.5 ns'"},
      {"$timescale 1 xs $end\n", "", ":1: bad timescale '1 xs'"},
      {"$timescale $end\n", "", ":1: bad timescale ''"},
      {"$timescale 1 us $end\n$var wire 1 ! $end\n", "", ":2: bad $var"},
      {"$timescale 1 us $end\n$var wire one ! TXD $end\n", "", ":2: bad $var width 'one'"},
      {"$timescale 1 us $end\n#0 1!\n", "", ":2: unexpected '#0' in the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content + "#" + c.signal);
    const std::string path = temp_file(c.content);
    std::string error;
    const auto source = open_vcd(c.signal.empty() ? path : path + "#" + c.signal, error);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(error, path + c.error);
  }
}

TEST(VcdSource, NamesAFileThatCannotBeOpened) {
  std::string error;
  EXPECT_EQ(open_vcd("no/such/capture.vcd#TXD", error), nullptr);
  EXPECT_EQ(error, "no/such/capture.vcd: cannot open: No such file or directory");
  EXPECT_EQ(open_vcd(kFixtures + "/sigrok_txd.vcd#", error), nullptr);
  EXPECT_EQ(error, kFixtures + "/sigrok_txd.vcd: no signal name after '#'");
}

TEST(VcdSource, TakesAHashInADirectoryNameAsPartOfThePath) {
  const std::string directory = ::testing::TempDir() + "take#2";
  std::filesystem::create_directories(directory);
  const std::string path = directory + "/capture.vcd";
  std::filesystem::copy_file(kFixtures + "/sigrok_txd.vcd", path,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(read_all(path).events.size(), 6u);
  EXPECT_EQ(read_all(path + "#D1").events.size(), 5u);
}

TEST(VcdSource, RefusesABodyTokenLongerThanItsBuffer) {
  const std::string path = temp_file(
      "$timescale 1 us $end\n$comment a-comment-word-longer-than-the-buffer $end\n"
      "$var wire 1 ! TXD $end\n$enddefinitions $end\n#1 0!\n#123456789012345678 1!\n");
  auto source = open_ok(path, 16);
  ASSERT_NE(source, nullptr);
  const Drained got = drain(*source);
  EXPECT_EQ(got.status, LineStatus::error);
  EXPECT_EQ(source->error(), path + ":6: token too long");
  EXPECT_EQ(got.events, (std::vector<LineEvent>{{1, 0}}));
}

}  // namespace
