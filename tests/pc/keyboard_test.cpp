/*
 * Scripts key presses at given times and checks when the emulated keyboard offers them and in
 * which order, whatever order they were scripted in.
 */
#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

std::string read_all(Keyboard& keyboard, Units now) {
  std::string keys;
  while (keyboard.has_key(now)) keys += static_cast<char>(keyboard.read_key(now));
  return keys;
}

TEST(Keyboard, KeyIsWaitingFromItsTimeOn) {
  Keyboard keyboard;
  keyboard.press(100, 'a');
  EXPECT_FALSE(keyboard.has_key(99));
  // Reading with no key due returns 0 and leaves the key at 100 in place.
  EXPECT_EQ(keyboard.read_key(99), 0);
  EXPECT_TRUE(keyboard.has_key(100));
  EXPECT_EQ(keyboard.read_key(100), 'a');
  EXPECT_FALSE(keyboard.has_key(1000));
  EXPECT_EQ(keyboard.read_key(1000), 0);
}

TEST(Keyboard, KeysComeInTimeOrderAndTiesInScriptOrder) {
  Keyboard keyboard;
  keyboard.press(200, 'b');
  keyboard.press(100, 'a');
  keyboard.press(200, 'c');
  keyboard.press(300, 'd');
  EXPECT_EQ(read_all(keyboard, 250), "abc");
  // A key scripted later for an earlier time comes before those not yet read.
  keyboard.press(150, 'x');
  // At this point 'd' at 300 is still unread, so 'x' goes in ahead of it.
  EXPECT_EQ(keyboard.next_key_time(), 150);
  EXPECT_EQ(read_all(keyboard, 400), "xd");
  EXPECT_EQ(keyboard.next_key_time(), kNever);
}

}  // namespace
}  // namespace pc
