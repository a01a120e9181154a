// A time past the emulated clock's range fails the line with a message that names the file
// or device the line comes from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lines/event_list_source.h"
#include "lines/host_clock.h"
#include "lines/rig/shared_line.h"
#include "pc/line_input.h"

namespace pc {
namespace {

// A live line's clock, standing still.
class StillClock final : public lines::HostClock {
 public:
  std::uint64_t monotonic_ns() override { return 1'000'000'000; }
};

TEST(LineInput, ATimePastTheClocksRangeNamesTheFileTheLineComesFrom) {
  // The rig's shared line, a change stamped 160 000 000 s after reception began.
  const std::string path = testing::TempDir() + "qx_line_input_" + std::to_string(getpid());
  std::string error;
  const std::unique_ptr<lines::SharedLineWriter> writer =
      lines::SharedLineWriter::create(path, 1, 16, error);
  ASSERT_NE(writer, nullptr) << error;
  StillClock clock;
  const std::unique_ptr<lines::LineSource> shared = lines::open_shared_line(path, clock, error);
  ASSERT_NE(shared, nullptr) << error;
  ASSERT_TRUE(writer->publish(1'000'000'000 + 160'000'000'000'000'000u, 0));
  // A recording without a name of its own is "line".
  lines::EventListSource listed({{static_cast<std::uint64_t>(kClockEndSeconds) + 1, 0}},
                                static_cast<std::uint64_t>(kClockEndSeconds) + 2, {1, 1});
  struct Case {
    lines::LineSource* source;
    std::string name;
  };
  for (const Case& c : {Case{shared.get(), path}, Case{&listed, "line"}}) {
    SCOPED_TRACE(c.name);
    LineInput line;
    EXPECT_EQ(line.connect(c.source, 0, nullptr), LineInput::Event::failed);
    EXPECT_EQ(line.error().rfind(c.name + ": a time of ", 0), 0u) << line.error();
  }
}

}  // namespace
}  // namespace pc
