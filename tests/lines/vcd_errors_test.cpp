// The errors of the VCD reader are one line whatever the file and the setting hold: what
// fuzzing the reader found.
#include <gtest/gtest.h>

#include <string>

#include "line_events.h"
#include "lines/vcd/vcd_source.h"
#include "tests/support/text_checks.h"

namespace {

using lines_test::temp_file;
using qx_test::has_control;

// Returns the message for the caller to search. The null check does not stop the test, so if the
// open succeeds that failure is reported here first and the caller's own checks still run.
std::string open_error(const std::string& path_and_signal) {
  std::string error;
  const auto source = lines::open_vcd(path_and_signal, error);
  EXPECT_EQ(source, nullptr);
  return error;
}

TEST(VcdErrors, ABadTimescaleIsQuotedLikeOtherTokens) {
  for (const std::string& timescale :
       {std::string("1 u\x1b[2Js"), std::string("1\x04 us"), std::string(500, 'y')}) {
    SCOPED_TRACE(timescale);
    const std::string path = temp_file("$timescale " + timescale + " $end\n$enddefinitions $end\n");
    const std::string error = open_error(path);
    EXPECT_NE(error.find("bad timescale"), std::string::npos) << error;
    EXPECT_FALSE(has_control(error)) << error;
    // (The value cut after 64 columns, then what a timescale may be.)
    EXPECT_LT(error.size(), path.size() + 180) << error;
  }
}

// The path and signal named in the setting, and a signal's name from the file.
TEST(VcdErrors, NamesAreQuotedLikeOtherTokens) {
  const std::string header =
      "$timescale 1 us $end\n$var wire 1 ! T\x1b]0;x\x07XD $end\n"
      "$enddefinitions $end\n";
  const std::string path = temp_file(header + "#0 1!\n#5 x!\n");
  for (const std::string& signal : {std::string("a\nb"), std::string("a\x1b[2Jb")}) {
    SCOPED_TRACE(signal);
    const std::string error = open_error(path + "#" + signal);
    EXPECT_NE(error.find("no signal named"), std::string::npos) << error;
    EXPECT_FALSE(has_control(error)) << error;
  }
  // The directory does not exist, so the open itself fails and the message has to quote the path
  // with its control bytes.
  const std::string missing = open_error(::testing::TempDir() + "no\x01such/dir\n/x.vcd");
  EXPECT_NE(missing.find("cannot open"), std::string::npos) << missing;
  EXPECT_FALSE(has_control(missing)) << missing;

  std::string error;
  const auto source = lines::open_vcd(path, error);
  ASSERT_NE(source, nullptr) << error;
  lines::LineEvent event;
  // 1 at #0 is the first level, so x at #5 ends the loop with an error that names the signal.
  while (source->next(event) == lines::LineStatus::change) {
  }
  EXPECT_NE(source->error().find("x on signal"), std::string::npos) << source->error();
  EXPECT_FALSE(has_control(source->error())) << source->error();
}

}  // namespace
