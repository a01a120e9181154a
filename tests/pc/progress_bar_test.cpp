// The progress bar's line: share done, emulated time, speed.
#include "pc/progress_bar.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(ProgressBar, LineShowsShareEmulatedTimeAndSpeed) {
  EXPECT_EQ(ProgressBar::text(0.42, seconds(1513), 3400.4),
            "[#############.................]  42%  0:25:13 emulated  3400x");
  EXPECT_EQ(ProgressBar::text(1.0, seconds(90'061), 51.6),
            "[##############################] 100%  25:01:01 emulated  52x");
  // A line that cannot tell its share: an empty bar and no percentage.
  EXPECT_EQ(ProgressBar::text(-1, seconds(59) + 1, 7),
            "[..............................]      0:00:59 emulated  7x");
}

}  // namespace
}  // namespace pc
