/*
 * Replays VCD recordings through open_vcd and compares the level changes, the end time, the
 * notices and the exact error text with what is expected. Most tests write a small file or take a
 * fixture, open it with an optional signal name after '#', and drain the source until it reports
 * its end or an error. Header problems come from open_vcd as a null source and a message, while
 * body problems come from the source after the changes that precede them. Many inputs are read
 * again through very small buffers, because the result must not depend on where a read cuts the
 * file.
 */
#include "lines/vcd/vcd_source.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "line_events.h"
#include "pc/line_input.h"

namespace {

using namespace std::string_literals;
using lines::LineEvent;
using lines::LineStatus;
using lines::open_vcd;
using lines::TimeBase;
using lines_test::contents;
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

// A failed open is recorded with its message, but the null pointer is still returned, so a caller
// has to check it before use.
std::unique_ptr<lines::LineSource> open_ok(const std::string& path,
                                           std::size_t buffer = lines::kVcdBufferBytes) {
  std::string error;
  auto source = open_vcd(path, error, buffer);
  EXPECT_NE(source, nullptr) << error;
  return source;
}

// A file that does not open gives an empty result; open_ok has already failed the test by then.
// Use this only for recordings that should reach their end, since an error status fails the test
// too.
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
  // Reading on after the end is allowed: it gives the end again, with its time filled in.
  EXPECT_EQ(source->next(event), LineStatus::end);
  EXPECT_EQ(event.time, 162515u);
}

TEST(VcdSource, PicksTheFirstOneBitSignalUnlessOneIsNamed) {
  struct Case {
    // A line counts as high before its first value. A signal that is low at time 0 therefore
    // starts with the change {0, 0}, as D1 does, while one that is high there gives nothing until
    // it falls, as TXD does at 50000.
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
    // Growing the buffer one byte at a time moves the cuts through tokens, spaces and line ends.
    // It starts at 16 because the header's longest keyword, $enddefinitions, takes 15 bytes, and a
    // token that does not fit is an error.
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
  // Each unit goes with the number of such units in a second, which becomes the denominator. The
  // fraction is not reduced: 10 us stays {10, 1000000} and does not become {1, 100000}.
  const std::pair<const char*, std::uint64_t> units[] = {
      {"s", 1},
      {"ms", 1'000},
      {"us", 1'000'000},
      {"ns", 1'000'000'000},
      {"ps", 1'000'000'000'000},
      {"fs", 1'000'000'000'000'000},
  };
  // Six units by three multipliers add 18 cases to the four above, whose spacing and line breaks
  // differ.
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
    // Times stay in the file's own steps whatever the timescale is: #7 comes out as 7 and #9 as
    // the end. Only the time base tells how long a step lasts, so 9 steps of 100 s are 900 s.
    const Drained got = drain(*source);
    EXPECT_EQ(got.events, (std::vector<LineEvent>{{7, 0}}));
    EXPECT_EQ(got.end, 9u);
  }
}

TEST(VcdSource, SkipsOtherSignalsVectorRealAndUnknownValues) {
  // An x or z on D1 or BUS is harmless, because only the line itself has to have a level. On the
  // line, b1 and b0001 at #30 both mean 1, the level it already has since #20. Leading zeros are
  // accepted on a 1-bit signal, whereas b10 is refused as too wide in the test of bad bodies.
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
  // Changes at one time stamp are not merged: the pulse at #10 gives three events with the same
  // time. A stamp may also be repeated, as #20 is, since only a smaller one goes backwards.
  const Drained got = read_body("#10 0! 1! 0!\n#20 1!\n#20 0!\n#25\n");
  const std::vector<LineEvent> want = {{10, 0}, {10, 1}, {10, 0}, {20, 1}, {20, 0}};
  EXPECT_EQ(got.events, want);
  EXPECT_EQ(got.end, 25u);
}

TEST(VcdSource, KeepsTheLevelThroughDumpOff) {
  // The x values at #20 leave the line at 0, and the 1! inside $comment is only text, so the next
  // change is the 1 that $dumpon brings at #30. At #40 the 0 in $dumpall repeats the level just
  // set and adds no change. The last $dumpoff has a vector x, which is passed over like the scalar
  // one.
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
  // In femtoseconds the largest stamp is only about 18447 s, far below the latest time the
  // emulated PC can reach, so that limit does not refuse the file first.
  const Drained got = drain(*source);
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0].time, 10'000'000'000'000'000'000u);
  EXPECT_EQ(got.end, UINT64_MAX);
}

TEST(VcdSource, AnEmptyBodyEndsAtTimeZero) {
  // With no time stamp at all there is neither a change nor an error, and the end is time 0.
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
      // After the line's first level, a value that is none is an error while dumping is on.
      {"#0 1!\n#10 0!\n#20 x!\n", ":11: x on signal TXD", 1},
      {"#0 0!\n#5 X!\n", ":10: x on signal TXD", 1},
      {"#0 0! U!\n", ":9: U on signal TXD", 1},
      {"#0 0! w!\n", ":9: W on signal TXD", 1},
      {"#0 H! -!\n", ":9: - on signal TXD", 0},
      {"#0 0!\n#1 b1x !\n", ":10: x on signal TXD", 1},
      {"#0 1!\n#1 bx !\n", ":10: x on signal TXD", 0},
      // z reads as 1; x beside it does not.
      {"#0 0!\n#1 bzx !\n", ":10: z on signal TXD", 1},
      {"#0 0!\n#1 sidle !\n", ":10: string value on signal TXD", 1},
      {"#0 0!\n#1 S !\n", ":10: string value on signal TXD", 1},
      {"#0 0!\n#1 sidle\n", ":10: value without identifier", 1},
      {"$dumpvars 0! x! $end\n", ":9: x on signal TXD", 1},
      {"#0 0!\n$dumpoff $end\n#5 x!\n$dumpon\n#6 0!\n#7 x!\n", ":14: x on signal TXD", 1},
      {"#0 0!\n#1\0 1!\n"s, ":10: NUL byte", 1},
      {"#150000000000000 0!\n#150000000000001 1!\n",
       ":10: time stamp #150000000000001 is past 150000000 s, the latest time the emulated PC "
       "can reach",
       1},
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
      {"#0 bUX01ZWLH- # b1Q #\n", ":9: bad value 'b1Q'", 0},
      {"#0 Q\"\n", ":9: unexpected 'Q\"'", 0},
      {"#0 0! goodbye\n", ":9: unexpected 'goodbye'", 1},
      {"#0 0! hello\n", ":9: unknown identifier 'ello'", 1},
      {"#0\n$end\n", ":10: unexpected $end", 0},
      {"$var wire 1 % X $end\n", ":9: unexpected '$var'", 0},
      {"$dumpvars $dumpon $end\n", ":9: unexpected '$dumpon'", 0},
      {"#0 0!\n$dumpvars\n1!\n", ":10: missing $end of the dump block", 2},
      {"#0 0!\n$comment 1!\n", ":10: missing $end of $comment", 1},
  };
  // Error lines stay right however the buffer cuts the file.
  for (const std::size_t buffer : {lines::kVcdBufferBytes, std::size_t{24}, std::size_t{25}}) {
    // The two small buffers still hold the longest token of these cases, the 21 characters of
    // #18446744073709551616, so none of them fails as too long instead of for its own reason.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.body + " through " + std::to_string(buffer) + " bytes");
      const std::string path = temp_file(kHeader + c.body);
      auto source = open_ok(path, buffer);
      ASSERT_NE(source, nullptr);
      const Drained got = drain(*source);
      EXPECT_EQ(got.status, LineStatus::error);
      // The whole message is compared, so a change to its wording, its line number or its quoting
      // has to be made here as well.
      EXPECT_EQ(source->error(), path + c.error);
      EXPECT_EQ(got.events.size(), c.changes_before);
      LineEvent event;
      // An error is final: asking again gives the error again, not the values that follow the bad
      // one.
      EXPECT_EQ(source->next(event), LineStatus::error);
    }
  }
}

// `depth` scopes, one inside the other, each with a signal.
std::string nested_scopes(std::size_t depth) {
  std::string header;
  for (std::size_t i = 0; i < depth; ++i) {
    header += "$scope module m $end $var wire 1 ! TXD $end\n";
  }
  return header;
}

TEST(VcdSource, ReportsBadHeadersWhenOpened) {
  const std::string kUnits =
      " (a VCD's is 1, 10 or 100 of s, ms, us, ns, ps or fs, as '$timescale 1 us $end')";
  // A problem with one token carries the line it is on. A problem of the header as a whole, such
  // as a missing $timescale or a signal that is not there, has only the path in front of it.
  struct Case {
    std::string content;
    std::string signal;
    std::string error;  // after the path
  };
  // A truncated header is reported on the line of its last text: a final newline does not start
  // another line, so a file that ends after its second line says :2, and an empty file says :1.
  // The size cases sit one past their limits, with names of 4097 bytes against 4096 and 1025
  // scopes against 1024.
  const Case cases[] = {
      {"$timescale 1 us $end\n$scope module x $end\n$var wire 1 ! TXD", "", ":3: truncated header"},
      {"$timescale 1 us $end\n$var wire 1 ! TXD $end\n", "", ":2: truncated header"},
      {"$timescale 1 us $end\n$comment\nnever closed\n", "", ":3: truncated header"},
      {"$timescale 1 us", "", ":1: truncated header"},
      {"", "", ":1: truncated header"},
      {"$timescale 1 us $end\n$var wire 8 # BUS $end\n$var real 64 $ R $end\n"
       "$var event 1 % E $end\n$enddefinitions $end\n",
       "", ": no 1-bit signal"},
      {kHeader, "RXD", ": no signal named RXD (its 1-bit signals: libsigrok.TXD, libsigrok.D1)"},
      {kHeader, "libsigrok.D2",
       ": no signal named libsigrok.D2 (its 1-bit signals: libsigrok.TXD, libsigrok.D1)"},
      {kHeader, "BUS", ": signal BUS is not a 1-bit signal"},
      {kHeader, "R", ": signal R is not a 1-bit signal"},
      {"$timescale 1 us $end\n$scope module a $end\n$var wire 1 ! TXD $end\n$upscope $end\n"
       "$scope module b $end\n$var wire 1 \" TXD $end\n$upscope $end\n$enddefinitions $end\n",
       "TXD", ": more than one signal named TXD at the same depth: a.TXD, b.TXD"},
      {"$timescale 1 us $end\n$var wire 1 ! top.a.TXD $end\n$scope module top $end\n"
       "$var wire 1 \" a.TXD $end\n$enddefinitions $end\n",
       "TXD", ": more than one signal named TXD at the same depth: top.a.TXD, top.a.TXD"},
      {"$var wire 1 ! TXD $end\n$enddefinitions $end\n", "",
       ": no $timescale: add one before $enddefinitions with the step of the file's time "
       "stamps, as '$timescale 1 us $end'"},
      {"$timescale 1000 ns $end\n", "", ":1: bad timescale '1000 ns'" + kUnits},
      {"$timescale 2us $end\n", "", ":1: bad timescale '2us'" + kUnits},
      {"$timescale\n1.5 ns\n$end\n", "", ":1: bad timescale '1.5 ns'" + kUnits},
      {"$timescale 1 xs $end\n", "", ":1: bad timescale '1 xs'" + kUnits},
      {"$timescale $end\n", "", ":1: bad timescale ''" + kUnits},
      {"$timescale 1 us $end\n$var wire 1 ! $end\n", "", ":2: bad $var"},
      {"$timescale 1 us $end\n$var wire one ! TXD $end\n", "", ":2: bad $var width 'one'"},
      {"$timescale 1 us $end\n#0 1!\n", "", ":2: unexpected '#0' in the header"},
      // Only the first line may be a converter's own, and it must end soon.
      {"META samplerate: 1000000 " + std::string(5000, 'x') + "\n$timescale 1 us $end\n", "",
       ":1: unexpected 'META' in the header"},
      {"$timescale 1 us $end\n\0$end"s, "", ":2: NUL byte"},
      {"$timescale 1 us $end\n$var wire 1 ! " + std::string(4097, 'n') + " $end\n", "",
       ":2: $var name longer than 4096 bytes"},
      {"$timescale 1 us $end\n$scope module " + std::string(4097, 's') + " $end\n", "",
       ":2: scope name longer than 4096 bytes"},
      {"$timescale 1 us $end\n" + nested_scopes(1025), "",
       ":1026: scopes nested more than 1024 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content + "#" + c.signal);
    const std::string path = temp_file(c.content);
    std::string error;
    // An empty signal must leave out the '#' too, because a path that ends in '#' is refused for
    // having no signal name.
    const auto source = open_vcd(c.signal.empty() ? path : path + "#" + c.signal, error);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(error, path + c.error);
  }
}

TEST(VcdSource, AFirstLineThatRunsOnIsNamedByItsWordThroughAnyBuffer) {
  const std::string path =
      temp_file("META samplerate: " + std::string(5000, 'x') + "\n$timescale 1 us $end\n");
  // The first line runs past 5000 bytes, so the 16 and 100 byte buffers cannot hold it at once.
  // The message must still quote its first word, even though by the time the line is known to be
  // too long that word may have left the buffer.
  for (const std::size_t buffer : {std::size_t{16}, std::size_t{100}, lines::kVcdBufferBytes}) {
    SCOPED_TRACE(buffer);
    std::string error;
    EXPECT_EQ(open_vcd(path, error, buffer), nullptr);
    EXPECT_EQ(error, path + ":1: unexpected 'META' in the header");
  }
}

TEST(VcdSource, NamesAFileThatCannotBeOpened) {
  std::string error;
  // The signal is split off before the file is opened, so the message names the path without #TXD.
  EXPECT_EQ(open_vcd("no/such/capture.vcd#TXD", error), nullptr);
  EXPECT_EQ(error, "no/such/capture.vcd: cannot open: No such file or directory");
  // The file exists here, yet an empty name after '#' is an error and does not fall back to the
  // first 1-bit signal.
  EXPECT_EQ(open_vcd(kFixtures + "/sigrok_txd.vcd#", error), nullptr);
  EXPECT_EQ(error, kFixtures + "/sigrok_txd.vcd: no signal name after '#'");
}

TEST(VcdSource, TakesAHashInADirectoryNameAsPartOfThePath) {
  const std::string directory = ::testing::TempDir() + "take#2";
  std::filesystem::create_directories(directory);
  const std::string path = directory + "/capture.vcd";
  std::filesystem::copy_file(kFixtures + "/sigrok_txd.vcd", path,
                             std::filesystem::copy_options::overwrite_existing);
  // The number of changes tells which signal was read: TXD has 6 and D1 has 5. The second path
  // holds two '#', and only the one after the last slash may start a signal name.
  EXPECT_EQ(read_all(path).events.size(), 6u);
  EXPECT_EQ(read_all(path + "#D1").events.size(), 5u);
}

TEST(VcdSource, RefusesATokenLongerThanItsBufferWhereverItIs) {
  struct Case {
    std::string content;
    std::string error;  // after the path
    std::size_t changes_before;
  };
  // With 16 bytes the comment word of 37 characters cannot fit, although the reader has no use for
  // its text, and the open fails. In the second case the header fits and the time stamp of 19
  // characters does not, so the source opens, gives the change at #1 and fails after it.
  const Case cases[] = {
      {"$timescale 1 us $end\n$comment a-comment-word-longer-than-the-buffer $end\n",
       ":2: token too long", 0},
      {"$timescale 1 us $end\n$var wire 1 ! TXD $end\n$enddefinitions $end\n#1 0!\n"
       "#123456789012345678 1!\n",
       ":5: token too long", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = temp_file(c.content);
    std::string error;
    auto source = open_vcd(path, error, 16);
    // A null source means that the header held the long token, so the case must expect no changes
    // before it.
    if (source == nullptr) {
      EXPECT_EQ(error, path + c.error);
      EXPECT_EQ(c.changes_before, 0u);
      continue;
    }
    const Drained got = drain(*source);
    EXPECT_EQ(got.status, LineStatus::error);
    EXPECT_EQ(source->error(), path + c.error);
    EXPECT_EQ(got.events.size(), c.changes_before);
  }
}

// A pipe that `text` and then `endless` without end are written into for as long as it is
// open, with a path to open it by.
class EndlessPipe {
 public:
  // Both ends are open before the thread starts, so it can use them at once. The thread takes its
  // own copies of the text and the character, because the parameters are gone when the constructor
  // returns.
  EndlessPipe(std::string text, char endless) {
    EXPECT_EQ(::pipe(m_fds), 0);
    m_writer = std::thread([this, text, endless] {
      // A closed pipe ends the writing with EPIPE, not SIGPIPE.
      sigset_t pipe_signal;
      // The signal mask belongs to this thread alone. SIGPIPE is sent to the thread whose write
      // failed, so blocking it here is enough and leaves the rest of the test program as it was.
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      if (::write(m_fds[1], text.data(), text.size()) < 0) return;
      const std::string chunk(4096, endless);
      // A write blocks while the pipe is full, so the thread goes no faster than the reader. Once
      // no read end is left, the write returns -1 and the loop ends.
      while (::write(m_fds[1], chunk.data(), chunk.size()) > 0) {
      }
    });
  }
  // The order matters. Closing the read end makes a blocked write fail, which lets the thread
  // finish and the join return; joining first would wait forever. The write end is closed last, as
  // the thread uses it until then. A source that still has the pipe open would also keep the
  // thread writing, so it must be destroyed before this object.
  ~EndlessPipe() {
    ::close(m_fds[0]);
    m_writer.join();
    ::close(m_fds[1]);
  }
  // Opening this path on Linux gives the reader a descriptor of its own on the same pipe, which
  // lets a function that takes only file names read from it.
  std::string path() const { return "/proc/self/fd/" + std::to_string(m_fds[0]); }

 private:
  int m_fds[2] = {-1, -1};
  std::thread m_writer;
};

TEST(VcdSource, RefusesAnEndlessTokenAsItPassesTheLimit) {
  std::string error;
  // The device never ends, so this returns only because the first NUL byte stops the reading.
  EXPECT_EQ(open_vcd("/dev/zero", error), nullptr);
  EXPECT_EQ(error, "/dev/zero:1: NUL byte");
  {
    // The word after $comment never ends. The open has to give up when the token passes the limit,
    // since waiting for its end would hang the test.
    const EndlessPipe pipe("$comment ", 'a');
    EXPECT_EQ(open_vcd(pipe.path(), error), nullptr);
    EXPECT_EQ(error, pipe.path() + ":1: token too long");
  }
  {
    const EndlessPipe pipe(
        "$timescale 1 us $end $var wire 1 ! TXD $end $enddefinitions $end\n#5 0!\n#", '1');
    // The source is declared after the pipe and so is destroyed before it. Its read end is then
    // closed by the time the pipe's destructor joins the writing thread.
    auto source = open_ok(pipe.path());
    ASSERT_NE(source, nullptr);
    const Drained got = drain(*source);
    EXPECT_EQ(got.status, LineStatus::error);
    EXPECT_EQ(source->error(), pipe.path() + ":3: token too long");
    EXPECT_EQ(got.events, (std::vector<LineEvent>{{5, 0}}));
  }
}

// Recordings in the shapes simulators, converters and analyzers write them, each replayed.
// `path` (with its #signal) replays to `events`, ending at `end`, with `notices` said before
// and after, through the usual buffer and through one of `small_buffer` bytes.
void expect_replay(const std::string& path, std::size_t small_buffer,
                   const std::vector<LineEvent>& events, std::uint64_t end,
                   const std::vector<std::string>& notices) {
  for (const std::size_t buffer : {lines::kVcdBufferBytes, small_buffer}) {
    SCOPED_TRACE(buffer);
    auto source = open_ok(path, buffer);
    ASSERT_NE(source, nullptr);
    // Notices are collected in two steps: those of the open, such as which signal was picked, and
    // those of the replay, such as a line that never changed. Taking them empties the list, so the
    // second step brings only new ones, and a third finds none.
    std::vector<std::string> said = source->take_notices();
    const Drained got = drain(*source);
    ASSERT_EQ(got.status, LineStatus::end) << source->error();
    EXPECT_EQ(got.events, events);
    EXPECT_EQ(got.end, end);
    for (std::string& notice : source->take_notices()) said.push_back(std::move(notice));
    EXPECT_EQ(said, notices);
    EXPECT_TRUE(source->take_notices().empty());
  }
}

TEST(VcdSource, ReplaysWhatSimulatorsConvertersAndAnalyzersWrite) {
  struct Case {
    std::string file;
    std::vector<LineEvent> events;
    std::uint64_t end;
    std::vector<std::string> notices;  // after the path and ": "; FILE stands for the path
  };
  // A case without '#' lets the reader pick the line, and where the file has other 1-bit signals a
  // notice names them. A case that names its signal expects no such notice, even for the same file
  // and the same changes.
  const Case cases[] = {
      // x in $dumpvars before the line's first level; $dumpoff ... $end with x values; the
      // line and its port in a module under one identifier.
      {"icarus_dumpoff.vcd#txd", {{1000, 0}, {2000, 1}, {9000, 0}, {9500, 1}}, 10000, {}},
      {"icarus_dumpoff.vcd",
       {{1000, 0}, {2000, 1}, {9000, 0}, {9500, 1}},
       10000,
       {"the line is tb.txd, the first of its 1-bit signals; the others: tb.clk (name one "
        "after '#', as FILE#clk)"}},
      // std_logic: U and W before the first level, H and L as levels, the nine values on
      // other signals, scalar and vector.
      {"ghdl_std_logic.vcd#txd",
       {{7'000'000'000, 0}, {7'100'000'000, 1}, {7'200'000'000, 0}, {7'300'000'000, 1}},
       7'400'000'000,
       {}},
      // $dumpoff $end with x values after it up to $dumpon, and both without $end.
      {"verilator_alias.vcd#txd", {{10000, 0}, {45000, 1}}, 70000, {}},
      {"verilator_alias.vcd#TOP.top.txd", {{10000, 0}, {45000, 1}}, 70000, {}},
      // A flattened hierarchy's dotted names, by their last part, whole, or as a path.
      {"yosys_flattened.vcd#txd", {{10, 0}, {20, 1}}, 40, {}},
      {"yosys_flattened.vcd#uart.txd", {{10, 0}, {20, 1}}, 40, {}},
      {"yosys_flattened.vcd#top.uart.txd", {{10, 0}, {20, 1}}, 40, {}},
      // A converter's line before the header.
      {"sigrok_meta_d1.vcd#D1", {{50000, 0}, {55006, 1}, {105006, 0}, {110012, 1}}, 162515, {}},
      {"sigrok_meta_d1.vcd",
       {},
       162515,
       {"the line is libsigrok.D0, the first of its 1-bit signals; the others: libsigrok.D1 "
        "(name one after '#', as FILE#D1)",
        "the line, D0, never changed, but libsigrok.D1 did: replay it as FILE#D1"}},
      {"handset_keys.vcd",
       {},
       2406151,
       {"the line is libsigrok.D0, the first of its 1-bit signals; the others: libsigrok.TXD, "
        "libsigrok.D2 (name one after '#', as FILE#TXD)",
        "the line, D0, never changed, but libsigrok.TXD, libsigrok.D2 did (replay one as "
        "FILE#TXD)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Without a '#' the search gives npos, and substr then keeps the whole name.
    const std::string path = kFixtures + "/" + c.file.substr(0, c.file.find('#'));
    std::vector<std::string> want;
    for (std::string notice : c.notices) {
      for (std::size_t at; (at = notice.find("FILE")) != std::string::npos;) {
        notice.replace(at, 4, path);
      }
      want.push_back(path + ": " + notice);
    }
    expect_replay(kFixtures + "/" + c.file, 40, c.events, c.end, want);
  }
}

// What third-party writers put in recordings that are otherwise plain: each case a small
// file in its writer's shape.
TEST(VcdSource, ReplaysWhatOtherWritersAddAroundTheLine) {
  struct Case {
    const char* name;
    std::string content;
    std::string signal;
    std::vector<LineEvent> events;
    std::uint64_t end;
    std::vector<std::string> notices;  // after the path
  };
  // GHDL's FST through fst2vcd: a VHDL enumeration as GTKWave's string variable.
  const std::string fst2vcd =
      "$date\n\tSun Dec 20 2026\n$end\n$version\n\tGHDL v0\n$end\n$timescale\n\t1fs\n$end\n"
      "$scope module tb $end\n$var string 0 ! st $end\n$var wire 1 \" txd $end\n"
      "$upscope $end\n$enddefinitions $end\n"
      "#0\n$dumpvars\nsidle !\n1\"\n$end\n#1000\nssend !\n0\"\n#2000\nS !\n1\"\n#3000\n";
  // An open-collector line without a pull-up in the testbench (Icarus Verilog).
  const std::string released =
      "$timescale 1ns $end\n$scope module tb $end\n$var wire 1 ! line $end\n"
      "$var wire 1 \" clk $end\n$upscope $end\n$enddefinitions $end\n"
      "#0\n$dumpvars\nz!\n0\"\n$end\n#100\n0!\n#200\nz!\n1\"\n#300\n0!\n#400\nbZ !\n#500\n";
  // Verilator: everything under TOP.
  const std::string verilator =
      "$timescale 1ps $end\n $scope module TOP $end\n  $var wire 1 # clk $end\n"
      "  $scope module tb $end\n   $var wire 1 $ txd $end\n   $scope module hs $end\n"
      "    $var wire 1 % txd $end\n   $upscope $end\n  $upscope $end\n $upscope $end\n"
      "$enddefinitions $end\n#0\n0#\n1$\n1%\n#10\n0%\n#20\n1%\n0$\n#30\n";
  const std::string bom = "\xef\xbb\xbf";
  const Case cases[] = {
      {"string values beside the line", fst2vcd, "", {{1000, 0}, {2000, 1}}, 3000, {}},
      {"z on the line reads as 1, said once",
       released,
       "line",
       {{100, 0}, {200, 1}, {300, 0}, {400, 1}},
       500,
       {":15: z on signal line, read as 1: the parallel port's input has a pull-up, so a "
        "released line reads high (this and every later z)"}},
      {"a trailing part of a path", verilator, "tb.hs.txd", {{10, 0}, {20, 1}}, 30, {}},
      {"the path's last two parts", verilator, "hs.txd", {{10, 0}, {20, 1}}, 30, {}},
      {"the whole path", verilator, "TOP.tb.hs.txd", {{10, 0}, {20, 1}}, 30, {}},
      {"a shorter path, the top-most",
       verilator,
       "txd",
       {{20, 0}},
       30,
       {": txd names more than one signal: the line is the top-most, TOP.tb.txd (not "
        "TOP.tb.hs.txd)"}},
      {"a byte-order mark", bom + kHeader + "#0 0!\n#5 1!\n", "TXD", {{0, 0}, {5, 1}}, 5, {}},
      {"a byte-order mark on a line of its own",
       bom + "\n" + kHeader + "#0 0!\n#5 1!\n",
       "TXD",
       {{0, 0}, {5, 1}},
       5,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_file(c.content);
    std::vector<std::string> want;
    for (const std::string& notice : c.notices) want.push_back(path + notice);
    expect_replay(c.signal.empty() ? path : path + "#" + c.signal, 24, c.events, c.end, want);
  }
}

TEST(VcdSource, NamesOnlyWholeTrailingPartsOfAPath) {
  const std::string header =
      "$timescale 1ps $end\n$scope module TOP $end\n$scope module tb $end\n"
      "$scope module hs $end\n$var wire 1 % txd $end\n$upscope $end\n$scope module ms $end\n"
      "$var wire 1 & txd $end\n$upscope $end\n$upscope $end\n$upscope $end\n"
      "$enddefinitions $end\n";
  struct Case {
    std::string signal;
    std::string error;  // after the path
  };
  // A name has to match whole parts between dots, counted from the end. s.txd is the end of both
  // paths as text, but s is only a piece of hs and ms. tb.txd leaves out a level, and
  // X.TOP.tb.hs.txd has one more than the path has. Plain txd does match, but both signals are
  // equally deep, so there is no top-most one to prefer.
  const Case cases[] = {
      {"s.txd", ": no signal named s.txd (its 1-bit signals: TOP.tb.hs.txd, TOP.tb.ms.txd)"},
      {"b.hs.txd", ": no signal named b.hs.txd (its 1-bit signals: TOP.tb.hs.txd, TOP.tb.ms.txd)"},
      {".txd", ": no signal named .txd (its 1-bit signals: TOP.tb.hs.txd, TOP.tb.ms.txd)"},
      {"X.TOP.tb.hs.txd",
       ": no signal named X.TOP.tb.hs.txd (its 1-bit signals: TOP.tb.hs.txd, TOP.tb.ms.txd)"},
      {"tb.txd", ": no signal named tb.txd (its 1-bit signals: TOP.tb.hs.txd, TOP.tb.ms.txd)"},
      {"txd", ": more than one signal named txd at the same depth: TOP.tb.hs.txd, TOP.tb.ms.txd"},
  };
  const std::string path = temp_file(header);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::string error;
    EXPECT_EQ(open_vcd(path + "#" + c.signal, error), nullptr);
    EXPECT_EQ(error, path + c.error);
  }
}

// The first bytes of files that are no VCD: what they are, and what to do.
TEST(VcdSource, SaysWhatAFileOfAnotherFormatIsAndWhatToDo) {
  // A zip archive's first local header, for a first member named `name`.
  const auto zip = [](const std::string& name) {
    // A local header has 30 bytes before the name. The signature and 22 zeros fill the first 26,
    // then comes the low byte of the name's length, and the last 3 zeros are its high byte and the
    // length of an empty extra field. The single length byte is enough for names of up to 255
    // characters; capture.vcd gives 11.
    std::string header = "PK\x03\x04" + std::string(22, '\0');
    header += static_cast<char>(name.size());
    header += std::string(3, '\0');
    return header + name + std::string(40, 'z');
  };
  struct Case {
    std::string content;
    std::string error;  // after the path; PATH stands for it
    // The same file gzip-compressed, where it says otherwise: unpacking it comes first.
    std::string packed = {};
  };
  // The s suffix keeps the bytes after a NUL. A literal without it ends at its first NUL, so the
  // content of the 7-Zip case is just the 6 bytes before that. Among the zip archives the first
  // member's name decides the advice: version or metadata means a sigrok session, another name a
  // plain archive.
  const Case cases[] = {
      {"\xfd"
       "7zXZ\0\0\x04\xe6\xd6\xb4\x46"s,
       ": xz-compressed: unpack it first (unxz)",
       ": xz-compressed, gzip-compressed: gunzip it first, then unpack it (unxz)"},
      {"BZh91AY&SY", ": bzip2-compressed: unpack it first (bunzip2)",
       ": bzip2-compressed, gzip-compressed: gunzip it first, then unpack it (bunzip2)"},
      {"\x28\xb5\x2f\xfd\x04\x58", ": zstd-compressed: unpack it first (unzstd)",
       ": zstd-compressed, gzip-compressed: gunzip it first, then unpack it (unzstd)"},
      {"7z\xbc\xaf\x27\x1c\0\x04", ": a 7-Zip archive: unpack it first (7z x)",
       ": a 7-Zip archive, gzip-compressed: gunzip it first, then unpack it (7z x)"},
      {zip("capture.vcd"), ": a zip archive: unpack it first (unzip)",
       ": a zip archive, gzip-compressed: gunzip it first, then unpack it (unzip)"},
      {zip("version"), ": a sigrok session: use sr:PATH",
       ": a sigrok session, gzip-compressed: gunzip it first, then use sr:PATH"},
      {zip("metadata"), ": a sigrok session: use sr:PATH",
       ": a sigrok session, gzip-compressed: gunzip it first, then use sr:PATH"},
      {"\0\0\0\0\0\0\0\x01\x49\0\0"s + std::string(40, '\0'),
       ": a GTKWave FST file: convert it to a VCD first (fst2vcd)",
       ": a GTKWave FST file, gzip-compressed: gunzip it first, then convert it to a VCD "
       "(fst2vcd)"},
      // The whole FST gzip-compressed in one block: its type (254), two lengths, the gzip
      // stream.
      {"\xfe\0\0\0\0\0\0\0\xa5\0\0\0\0\0\0\x01\xd4\x1f\x8b\x08"s + std::string(40, '\0'),
       ": a GTKWave FST file: convert it to a VCD first (fst2vcd)",
       ": a GTKWave FST file, gzip-compressed: gunzip it first, then convert it to a VCD "
       "(fst2vcd)"},
      // LXT, LXT2 and VZT: their identifier, then their version.
      {"\x01\x38\0\x04\x04\x02"s + std::string(40, '\0'),
       ": a GTKWave LXT file: open it in GTKWave and export it as a VCD, or record a VCD "
       "instead",
       ": a GTKWave LXT file, gzip-compressed: gunzip it first, then open it in GTKWave and "
       "export it as a VCD, or record a VCD instead"},
      {"\x13\x80\0\x01\x40\0"s + std::string(40, '\0'),
       ": a GTKWave LXT2 file: convert it to a VCD first (lxt2vcd)",
       ": a GTKWave LXT2 file, gzip-compressed: gunzip it first, then convert it to a VCD "
       "(lxt2vcd)"},
      {"VZ\0\x01\x20\0"s + std::string(40, '\0'),
       ": a GTKWave VZT file: convert it to a VCD first (vzt2vcd)",
       ": a GTKWave VZT file, gzip-compressed: gunzip it first, then convert it to a VCD "
       "(vzt2vcd)"},
      {"GHDLwave\n\x10\x1a",
       ": a GHDL waveform (GHW) file: record a VCD instead (ghdl -r ... "
       "--vcd=FILE)",
       ": a GHDL waveform (GHW) file, gzip-compressed: gunzip it first, then record a VCD "
       "instead (ghdl -r ... --vcd=FILE)"},
      // Two bytes of a magic number, then a VCD's text, or too short to tell: as before.
      {"PK", ":1: unexpected 'PK' in the header"},
      {"\0\0"s, ":1: NUL byte"},
      {"\xfe\0\0\0"s + std::string(40, '\0'), ":1: NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string path = temp_file(c.content);
    // The same file gzip-compressed is the same format within: it says so, and that
    // gunzip comes first (the advice is for the file it leaves).
    const std::string packed = path + ".gz";
    // The gzip program is run only if the reader itself can inflate. If it cannot, or the command
    // fails, the case is checked with the plain file alone.
    const bool gzip = lines::gzip_available() &&
                      std::system(("gzip -c '" + path + "' >'" + packed + "'").c_str()) == 0;
    for (const std::string& file : gzip ? std::vector{path, packed} : std::vector{path}) {
      // A case with no message of its own for the packed file expects the same text for both, each
      // after its own file name. This holds for the contents that match no known format, such as
      // PK, which are then read as a VCD.
      std::string want = file + (file == packed && !c.packed.empty() ? c.packed : c.error);
      if (const std::size_t at = want.find("PATH"); at != std::string::npos) {
        // The name put in is the unpacked path even when the packed file was opened: for x.gz the
        // advice reads sr:x.
        want.replace(at, 4, path);
      }
      std::string error;
      EXPECT_EQ(open_vcd(file, error), nullptr);
      EXPECT_EQ(error, want);
    }
    // The shell command made this file next to the temporary one, so the test deletes it itself.
    // If there is none, the call fails without harm.
    std::remove(packed.c_str());
  }
  // A session saved by sigrok itself.
  std::string error;
  EXPECT_EQ(open_vcd(kFixtures + "/handset_keys.sr", error), nullptr);
  EXPECT_EQ(error, kFixtures + "/handset_keys.sr: a sigrok session: use sr:" + kFixtures +
                       "/handset_keys.sr");
}

TEST(VcdSource, TakesTheTopMostOfSignalsOfOneNameAndSaysSo) {
  struct Case {
    std::string header;
    std::string signal;
    std::string notice;  // after the path; none when empty
  };
  const std::string scale = "$timescale 1 us $end\n";
  // The two 1-bit signals move in opposite directions, so the events show which one was read: '!'
  // gives {1, 0} and {2, 1}, while '"' would give only {2, 0}. In each case the line is meant to
  // be '!', wherever the header declares it.
  const std::string body = "$enddefinitions $end\n#1 0! 1\"\n#2 1! 0\"\n#3 0\"\n#4\n";
  const Case cases[] = {
      {scale + "$scope module top $end $var wire 1 ! TXD $end $scope module uart $end "
               "$var wire 1 \" TXD $end $upscope $end $upscope $end\n",
       "TXD",
       ": TXD names more than one signal: the line is the top-most, top.TXD (not "
       "top.uart.TXD)"},
      {scale + "$scope module top $end $scope module uart $end $var wire 1 \" TXD $end "
               "$upscope $end $var wire 1 ! TXD $end $upscope $end\n",
       "TXD",
       ": TXD names more than one signal: the line is the top-most, top.TXD (not "
       "top.uart.TXD)"},
      // A dotted name counts its dots as scopes.
      {scale + "$scope module top $end $var wire 1 \" uart.TXD $end $var wire 1 ! TXD $end "
               "$var wire 1 # a.b.TXD $end $upscope $end\n",
       "TXD",
       ": TXD names more than one signal: the line is the top-most, top.TXD (not "
       "top.uart.TXD, top.a.b.TXD)"},
      // Of a 1-bit signal and a bus of one name, the 1-bit one, however deep.
      {scale + "$var wire 8 # TXD $end $scope module uart $end $var wire 1 ! TXD $end "
               "$upscope $end $var wire 1 \" D1 $end\n",
       "TXD", ""},
      // One signal shown in a scope first and at the top after it: the same signal.
      {scale + "$scope module top $end $var wire 1 ! TXD $end $upscope $end "
               "$var wire 1 ! TXD $end $var wire 1 \" D1 $end\n",
       "TXD", ""},
      // One signal in many scopes, 1024 deep.
      {scale + nested_scopes(1024) + "$var wire 1 \" D1 $end $var wire 8 # BUS $end\n", "TXD", ""},
  };
  for (const Case& c : cases) {
    // The trace is cut short because the header with 1024 scopes is tens of thousands of
    // characters long.
    SCOPED_TRACE(c.header.substr(0, 200));
    const std::string path = temp_file(c.header + body);
    auto source = open_ok(path + "#" + c.signal);
    ASSERT_NE(source, nullptr);
    const std::vector<std::string> notices = source->take_notices();
    if (c.notice.empty()) {
      EXPECT_TRUE(notices.empty());
    } else {
      EXPECT_EQ(notices, std::vector<std::string>{path + c.notice});
    }
    const Drained got = drain(*source);
    EXPECT_EQ(got.status, LineStatus::end) << source->error();
    EXPECT_EQ(got.events, (std::vector<LineEvent>{{1, 0}, {2, 1}}));
  }
}

// gzip's own output of `path`, in `to`.
std::string gzipped(const std::string& path, const std::string& to) {
  // The -c option writes to standard output and leaves the original in place, so a fixture can be
  // packed without being changed. Returning the target path lets a call stand inside another
  // expression.
  EXPECT_EQ(std::system(("gzip -c '" + path + "' >'" + to + "'").c_str()), 0);
  return to;
}

TEST(VcdSource, ReadsAGzipCompressedRecordingWhateverItsName) {
  if (!lines::gzip_available()) GTEST_SKIP() << "built without zlib";
  const std::string plain = kFixtures + "/sigrok_txd.vcd";
  const Drained want = read_all(plain);
  // The packed file is named as if it were plain, so the reader can recognise it only by its
  // content.
  const std::string packed = gzipped(plain, temp_file("", "_capture.vcd"));
  // Two members one after the other make one file, as gzip reads them.
  const std::string first = temp_file(contents(plain).substr(0, 200), "_first.vcd");
  const std::string second = temp_file(contents(plain).substr(200), "_second.vcd");
  // The recording is split at byte 200 without regard to tokens, so the text has to run on across
  // the border between the two members. A reader that stopped after the first member would lose
  // the rest of the file.
  const std::string members =
      temp_file(contents(gzipped(first, first + ".gz")) + contents(gzipped(second, second + ".gz")),
                "_members.vcd.gz");
  for (const std::string& path : {packed, members}) {
    for (const std::size_t buffer : {lines::kVcdBufferBytes, std::size_t{16}, std::size_t{23}}) {
      SCOPED_TRACE(path + " through " + std::to_string(buffer) + " bytes");
      auto source = open_ok(path + "#TXD", buffer);
      ASSERT_NE(source, nullptr);
      const Drained got = drain(*source);
      EXPECT_EQ(got.status, LineStatus::end) << source->error();
      EXPECT_EQ(got.events, want.events);
      EXPECT_EQ(got.end, want.end);
      // Progress counts the file's own, compressed bytes.
      std::uint64_t done = 0;
      std::uint64_t total = 0;
      ASSERT_TRUE(source->progress(done, total));
      // The total is the size on disk, not the length of the inflated text, and at the end the
      // count of bytes done must have reached it, through the small buffers too.
      EXPECT_EQ(total, std::filesystem::file_size(path));
      EXPECT_EQ(done, total);
    }
  }
}

TEST(VcdSource, SaysWhereCompressedDataEndsEarlyOrIsDamaged) {
  if (!lines::gzip_available()) GTEST_SKIP() << "built without zlib";
  const std::string packed =
      contents(gzipped(kFixtures + "/sigrok_txd.vcd", temp_file("", "_packed.gz")));
  std::string damaged = packed;
  // Overwrites the 20 bytes at 150 to 169, inside the compressed stream and well past gzip's own
  // header, so the file is still recognised as gzip.
  for (std::size_t i = 150; i < 170; ++i) damaged[i] = static_cast<char>(0xff);
  struct Case {
    std::string content;
    std::string error;  // after the path
  };
  // A gzip member ends in 8 bytes, its checksum and its length. Cutting 6 of them leaves the
  // compressed text whole, so this case fails only if the reader also demands a complete ending.
  const Case cases[] = {
      {packed.substr(0, packed.size() - 6), ": the compressed data ends early"},
      {damaged, ": damaged compressed data ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string path = temp_file(c.content);
    // Found in the header or in the body, as the damage falls.
    std::string error;
    auto source = open_vcd(path, error);
    if (source != nullptr) {
      EXPECT_EQ(drain(*source).status, LineStatus::error);
      error = source->error();
    }
    // Only the start is compared, because after the opening bracket the message about damage goes
    // on with a detail that the test does not fix.
    EXPECT_EQ(error.substr(0, path.size() + c.error.size()), path + c.error);
  }
}

TEST(VcdSource, DamagedCompressedDataReadsTheSameThroughAnyBuffer) {
  if (!lines::gzip_available()) GTEST_SKIP() << "built without zlib";
  // What inflates before the damage is the recording's, however much of it a read asks for.
  const std::string packed =
      contents(gzipped(kFixtures + "/handset_keys.vcd", temp_file("", "_packed.gz")));
  // The positions begin past the gzip header and stop before the 8 bytes at the end, so the extra
  // byte falls into the compressed stream. Steps of 29 try many places without repacking the file
  // for every byte.
  for (std::size_t at = 40; at < packed.size() - 8; at += 29) {
    const std::string path = temp_file(packed.substr(0, at) + "\x01" + packed.substr(at));
    // Returns the changes together with the error, so two readings are equal only if they break
    // off at the same place and for the same reason. If the header is already damaged, the changes
    // are empty and the error is that of the open.
    const auto reading = [&](std::size_t buffer) {
      std::string error;
      auto source = open_vcd(path + "#TXD", error, buffer);
      Drained got;
      if (source != nullptr) {
        got = drain(*source);
        error = source->error();
      }
      return std::make_pair(got.events, error);
    };
    // The reading through the usual buffer is the reference. No fixed result is written down,
    // since what an extra byte does to the stream depends on where it lands.
    const auto whole = reading(lines::kVcdBufferBytes);
    for (const std::size_t buffer : {std::size_t{97}, std::size_t{4096}}) {
      SCOPED_TRACE("a byte inserted at " + std::to_string(at) + ", read through " +
                   std::to_string(buffer) + " bytes");
      EXPECT_EQ(reading(buffer), whole);
    }
  }
}

TEST(VcdSource, SaysSoWhenBuiltWithoutZlib) {
  if (lines::gzip_available()) GTEST_SKIP() << "built with zlib";
  // The file is packed by the gzip program, not by zlib, so this works in a build that cannot
  // inflate it.
  const std::string path = gzipped(kFixtures + "/sigrok_txd.vcd", temp_file("", ".gz"));
  std::string error;
  EXPECT_EQ(open_vcd(path, error), nullptr);
  EXPECT_EQ(error, path +
                       ": gzip-compressed, and this qx_read was built without zlib (install "
                       "zlib1g-dev and build again, or gunzip the file)");
}

TEST(VcdSource, RefusesTimesPastWhatTheEmulatedClockReaches) {
  // The latest time, with a second for the keys after it, is a time of the emulated PC.
  EXPECT_LT(pc::to_units(lines::kLatestRecordedSecond + 1, TimeBase{1, 1}), pc::kNever);
  // The reader and the emulated PC each have a constant for this limit, and this keeps them equal:
  // if one is changed, the other has to follow.
  EXPECT_EQ(lines::kLatestRecordedSecond, static_cast<std::uint64_t>(pc::kClockEndSeconds));
  const std::string head = "$timescale 1 s $end\n$var wire 1 ! TXD $end\n$enddefinitions $end\n";
  // The limit itself is accepted: with steps of 1 s, #150000000 still gives its change.
  const Drained got = read_all(temp_file(head + "#150000000 0!\n"));
  EXPECT_EQ(got.events, (std::vector<LineEvent>{{150'000'000, 0}}));
  const std::string path = temp_file(head + "#1 0!\n#150000001\n");
  auto source = open_ok(path);
  ASSERT_NE(source, nullptr);
  const Drained late = drain(*source);
  EXPECT_EQ(late.status, LineStatus::error);
  EXPECT_EQ(source->error(), path +
                                 ":5: time stamp #150000001 is past 150000000 s, the latest time "
                                 "the emulated PC can reach");
  EXPECT_EQ(late.events, (std::vector<LineEvent>{{1, 0}}));
}

#ifndef __SANITIZE_ADDRESS__
// (AddressSanitizer stops a process at an allocation this large.)
TEST(VcdSource, SaysWhenMemoryRunsOutInsteadOfThrowing) {
  std::string error;
  // A buffer of half the address range cannot be allocated. The failure has to come back like that
  // of a bad file, as a null source and a message with the path, and no exception may leave
  // open_vcd.
  EXPECT_EQ(open_vcd(kFixtures + "/sigrok_txd.vcd", error, SIZE_MAX / 2), nullptr);
  EXPECT_EQ(error, kFixtures + "/sigrok_txd.vcd: out of memory");
}
#endif

}  // namespace
