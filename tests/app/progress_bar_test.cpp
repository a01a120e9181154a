// The progress bar's line: share done, emulated time, speed.
#include "app/progress_bar.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ProgressBar, LineShowsShareEmulatedTimeAndSpeed) {
  EXPECT_EQ(ProgressBar::text(0.42, pc::seconds(1513), 3400.4),
            "[#############.................]  42%  0:25:13 emulated  3400x");
  EXPECT_EQ(ProgressBar::text(1.0, pc::seconds(90'061), 51.6),
            "[##############################] 100%  25:01:01 emulated  52x");
  // A line that cannot tell its share: an empty bar and no percentage.
  EXPECT_EQ(ProgressBar::text(-1, pc::seconds(59) + 1, 7),
            "[..............................]      0:00:59 emulated  7x");
}

}  // namespace
}  // namespace app
