// A line that breaks goes idle, as a cut cable floats high; the one line that says so names
// when, and whether it broke in the middle of a frame, whose text may then be wrong.
#include "app/failed_line_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/run.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "run_harness.h"

namespace {

TEST(FailedLineReport, TheErrorSaysWhenTheLineWentIdleAndWhetherAFrameWasCut) {
  struct Case {
    const char* name;
    std::vector<lines::LineEvent> events;
    const char* text;  // in the file
    const char* error;
  };
  const Case cases[] = {
      {"before any change", {}, "", "cut.vcd:20: unexpected 'x'; the line went idle at 0.000000 s"},
      // The program had shown "?" for the fault and waited for the line to come back.
      {"after a line fault",
       {{50'000, 0}, {70'000, 1}},
       "?",
       "cut.vcd:20: unexpected 'x'; the line went idle at 0.070000 s"},
      // Key 0's first low run: the rest of it measured as idle.
      {"after a frame's first run",
       {{50'000, 0}, {53'337, 1}},
       "\x05",
       "cut.vcd:20: unexpected 'x'; the line went idle at 0.053337 s, in the middle of a frame: "
       "the last text shown may be wrong"},
      // Key 3, whole: but the runs that might have followed are not known.
      {"after a frame's last run",
       {{50'000, 0}, {55'006, 1}},
       "3",
       "cut.vcd:20: unexpected 'x'; the line went idle at 0.055006 s, in the middle of a frame: "
       "the last text shown may be wrong"},
  };
  for (const bool skip : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (skip ? ", skipping" : ""));
      lines::EventListSource line(c.events, 0);  // its changes (us), then broken
      line.fail_after(c.events.size(), "cut.vcd:20: unexpected 'x'");
      pc::PcConfig config;
      config.skip_repeats = skip;
      app::Run run({config, &line, {}});
      pc::CaptureConsole screen;
      app::FailedLineReport report(screen, run.pc());
      pc::DosServices dos_services(report);
      report.watch_text(&dos_services.holdings());
      const std::string path = qx_test::temp_path("out.txt");
      EXPECT_EQ(run.program(dos_services, {path}), 0);
      bool exists = false;
      EXPECT_EQ(qx_test::read_file(path, exists), c.text);
      ASSERT_TRUE(run.pc().line().failed());
      EXPECT_EQ(report.error(), c.error);
    }
  }
}

}  // namespace
