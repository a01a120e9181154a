// A recording read from a FIFO whose writer has stopped: once the run is asked to stop, the
// recording ends where its data ends instead of waiting for more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "line_events.h"
#include "lines/stop_request.h"
#include "lines/vcd/vcd_source.h"

namespace {

TEST(StalledRecording, AStopEndsItWhereItsDataEnds) {
  const std::string path = testing::TempDir() + "stalled_" + std::to_string(getpid()) + ".vcd";
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The writer stays, with nothing more to say; the last value is cut short.
  const int writer = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const std::string data =
      "$timescale 1 us $end\n$var wire 1 ! TXD $end\n$enddefinitions $end\n"
      "#0 1!\n#100 0!\n#200 1!\n#30";
  ASSERT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  std::string error;
  auto source = lines::open_vcd(path, error);
  ASSERT_NE(source, nullptr) << error;
  lines::request_stop();
  const lines_test::Drained got = lines_test::drain(*source);
  lines::clear_stop_request();
  ::close(writer);
  ::unlink(path.c_str());
  EXPECT_EQ(got.status, lines::LineStatus::end) << source->error();
  EXPECT_EQ(got.events, (std::vector<lines::LineEvent>{{100, 0}, {200, 1}}));
  EXPECT_EQ(got.end, 200u);
}

}  // namespace
