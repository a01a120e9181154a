/*
 * Checks the line source that make_handset builds from a string of keys: the exact times of its
 * level changes, its refusal of bad keys and the resolution it declares. Valid keys are played to
 * their end through drain and compared with tables in nanoseconds, while bad ones must give no
 * source and an exact message.
 */
#include "lines/handset/handset_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_events.h"

namespace {

using lines::LineEvent;
using lines::LineStatus;
using lines::make_handset;
using lines_test::drain;
using lines_test::Drained;

// The line rests high this long before the first key, between keys and after the last.
constexpr std::uint64_t kIdle = 50'000'000;  // ns

Drained send(const std::string& keys) {
  std::string error;
  auto handset = make_handset(keys, error);
  EXPECT_NE(handset, nullptr) << error;
  // EXPECT_NE does not leave the function, so a null handset has to be turned away here before it
  // is used.
  if (handset == nullptr) return {};
  EXPECT_EQ(handset->time_base().numerator, 1u);
  EXPECT_EQ(handset->time_base().denominator, 1'000'000'000u);
  EXPECT_EQ(handset->initial_level(), 1);
  Drained out = drain(*handset);
  EXPECT_EQ(out.status, LineStatus::end);
  // A fresh event shows that the end can be asked for again and that its time is written each
  // time.
  LineEvent event;
  EXPECT_EQ(handset->next(event), LineStatus::end);
  EXPECT_EQ(event.time, out.end);
  return out;
}

TEST(Handset, SendsFramesAtTheirNominalTimesWithIdleAround) {
  struct Case {
    std::string keys;
    std::vector<LineEvent> events;
    std::uint64_t end;
  };
  // Key 3 is one low run of 5,005,800 ns, six units of 834,300. Key 0 has runs of 4, 1, 1, 2 and 1
  // units. In "33" the first frame ends at 55,005,800, so the second starts 50,000,000 later, at
  // 105,005,800.
  const Case cases[] = {
      {"3", {{kIdle, 0}, {kIdle + 5'005'800, 1}}, kIdle + 5'005'800 + kIdle},
      {"0A",
       {{50'000'000, 0},
        {53'337'200, 1},
        {54'171'500, 0},
        {55'005'800, 1},
        {56'674'400, 0},
        {57'508'700, 1},
        {107'508'700, 0},
        {108'343'000, 1},
        {109'177'300, 0},
        {115'177'300, 1}},
       165'177'300},
      // B's last runs are not multiples of the unit: 2.24 ms and 3.42 ms.
      {"B",
       {{50'000'000, 0},
        {50'834'300, 1},
        {51'668'600, 0},
        {57'668'600, 1},
        {59'908'600, 0},
        {63'328'600, 1}},
       113'328'600},
      {"33", {{50'000'000, 0}, {55'005'800, 1}, {105'005'800, 0}, {110'011'600, 1}}, 160'011'600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const Drained got = send(c.keys);
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.end, c.end);
  }
}

TEST(Handset, RefusesUnknownKeysNamingThemAndWhere) {
  // Positions count characters from 1, not bytes: П takes two bytes, yet the x after it is at
  // position 2. A control character is shown in hex. A broken sequence is reported where its first
  // byte stands, whether the string ends too early or a wrong byte follows.
  const std::pair<std::string, std::string> cases[] = {
      {"x", "handset: unknown key 'x' at position 1"},
      {"12x", "handset: unknown key 'x' at position 3"},
      {"ПxС", "handset: unknown key 'x' at position 2"},
      // Letters that look like the keys П and С.
      {"C",
       "handset: unknown key 'C' at position 1 (the Latin C; the key is the Cyrillic "
       "capital С)"},
      {"1c",
       "handset: unknown key 'c' at position 2 (the Latin c; the key is the Cyrillic "
       "capital С)"},
      {"P",
       "handset: unknown key 'P' at position 1 (the Latin P; the key is the Cyrillic "
       "capital П)"},
      {"p",
       "handset: unknown key 'p' at position 1 (the Latin p; the key is the Cyrillic "
       "capital П)"},
      {"п",
       "handset: unknown key 'п' at position 1 (the small Cyrillic п; the key is the "
       "Cyrillic capital П)"},
      {"с",
       "handset: unknown key 'с' at position 1 (the small Cyrillic с; the key is the "
       "Cyrillic capital С)"},
      {"a", "handset: unknown key 'a' at position 1"},
      {"1 2", "handset: unknown key ' ' at position 2"},
      {"1\n", "handset: unknown key '\\x0a' at position 2"},
      {"☻", "handset: unknown key '☻' at position 1"},
      {"", "handset: no keys"},
      {"\xff", "handset: invalid UTF-8 at position 1"},
      {"1\xd0", "handset: invalid UTF-8 at position 2"},
      {"\xd0\x41", "handset: invalid UTF-8 at position 1"},
  };
  for (const auto& [keys, message] : cases) {
    SCOPED_TRACE(keys);
    std::string error;
    EXPECT_EQ(make_handset(keys, error), nullptr);
    EXPECT_EQ(error, message);
  }
}

}  // namespace

namespace {

// Its resolution is a step that every change's time is a whole number of, as coarse as the
// keys allow.
TEST(Handset, DeclaresTheStepOfItsChangesTimes) {
  struct Case {
    std::string keys;
    std::uint64_t step_ns;
  };
  // For key 3, 50,000,000 and 5,005,800 have 200 as their greatest common divisor. A run of one
  // unit, 834,300, divides by 100 but not by 200, so keys with such a run need the finer step.
  const Case cases[] = {
      {"3", 200},  // 5.0058 ms after 50 ms of idle
      {"0123456789#*", 100},
      {"B", 100},  // 2.24 ms and 3.42 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string error;
    auto handset = make_handset(c.keys, error);
    ASSERT_NE(handset, nullptr) << error;
    const lines::TimeBase step = handset->resolution();
    EXPECT_EQ(step.numerator, c.step_ns);
    EXPECT_EQ(step.denominator, 1'000'000'000u);
    const Drained out = drain(*handset);
    // This shows only that the step divides the times; that it is no finer than needed rests on
    // the table's value.
    for (const LineEvent& event : out.events) EXPECT_EQ(event.time % c.step_ns, 0u);
    EXPECT_EQ(out.end % c.step_ns, 0u);
  }
}

}  // namespace
