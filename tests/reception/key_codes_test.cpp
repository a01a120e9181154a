// The program decodes with its key code table; the built-in handset and the recording
// generator send from the handset's code. Each table checks the other: the same runs for
// every key, and every key sent comes out as itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/screen.h"
#include "decode/decode.h"
#include "decode/protocol.h"
#include "lines/handset/handset_code.h"
#include "lines/handset/handset_source.h"
#include "run_harness.h"

namespace {

// The key code table's row for a key as the screen shows it.
const KeyCode* decoder_row(const std::string& shown) {
  for (const KeyCode& row : keyCodes) {
    const std::uint8_t view = row.View;
    if (app::cp866_to_utf8(&view, 1) == shown) return &row;
  }
  return nullptr;
}

TEST(KeyCodes, TheHandsetSendsEachKeyAsTheKeyTableHasIt) {
  ASSERT_EQ(lines::kHandsetKeyCount, kKeyCodes);
  for (const lines::KeyFrame& key : lines::kHandsetKeys) {
    SCOPED_TRACE(key.shown);
    const KeyCode* code = decoder_row(key.shown);
    ASSERT_NE(code, nullptr);
    std::vector<std::uint64_t> want;
    for (const double seconds : code->Seconds) {
      if (seconds != 0) want.push_back(static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
    }
    std::string error;
    auto handset = lines::make_handset(key.shown, error);
    ASSERT_NE(handset, nullptr) << error;
    std::vector<lines::LineEvent> got;
    lines::LineEvent event;
    while (handset->next(event) == lines::LineStatus::change) got.push_back(event);
    ASSERT_EQ(got.size(), want.size() + 1);
    EXPECT_EQ(got.front().time, lines::kHandsetIdleNs);
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].level, i % 2 == 0 ? 0 : 1) << i;
      EXPECT_EQ(got[i + 1].time - got[i].time, want[i]) << i;
    }
    EXPECT_EQ(got.back().level, 1);
    EXPECT_EQ(event.time, got.back().time + lines::kHandsetIdleNs);
  }
}

TEST(KeyCodes, RunsAreWholeUnitsButInTheCodesOfNoButton) {
  for (const KeyCode& code : keyCodes) {
    SCOPED_TRACE(int{code.View});
    for (const double seconds : code.Seconds) {
      const double units = seconds / kUnitSeconds;
      const bool whole = std::fabs(units - std::round(units)) < 1e-9;
      EXPECT_TRUE(whole || code.View == 'A' || code.View == 'B') << seconds;
    }
  }
}

TEST(KeyCodes, EveryKeyTheHandsetSendsIsShownAndWrittenAsItself) {
  std::string keys;
  for (const lines::KeyFrame& key : lines::kHandsetKeys) keys += key.shown;
  std::string error;
  auto handset = lines::make_handset(keys + keys, error);
  ASSERT_NE(handset, nullptr) << error;
  const qx_test::Outcome outcome = qx_test::run_to_file(handset.get());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(app::cp866_to_utf8(outcome.file), keys + keys);
}

}  // namespace
