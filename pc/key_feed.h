// What is typed on the PC's keyboard: keys scripted for given times, keys typed on a
// terminal meanwhile, and a key pressed a while after the line has ended (ESC, so that a
// replay always ends).
//
// Typed keys are looked for at a test for a key, at most once a millisecond of emulated time;
// a key found enters at the emulated time of the test that found it.
#pragma once

#include <cstdint>

#include "pc/keyboard.h"
#include "pc/units.h"

namespace pc {

// A key waiting from a given time on.
struct ScriptedKey {
  Units at = 0;
  std::uint8_t key = 0;
};

// Where typed keys come from (the terminal, or standard input).
class KeyInput {
 public:
  static constexpr int kNone = -1;  // no key waiting now
  static constexpr int kEnd = -2;   // no more keys
  virtual ~KeyInput() = default;
  // The next key's byte (0..255), kNone or kEnd. Never waits.
  virtual int read_byte() = 0;
};

class KeyFeed {
 public:
  explicit KeyFeed(Keyboard& keyboard) : m_keyboard(keyboard) {}

  // `key` is waiting from `at` on.
  void press(Units at, std::uint8_t key) { m_keyboard.press(at, key); }
  // `key` at the line's end + `delay`, if the line ends without an error.
  void press_after_line_end(Units delay, std::uint8_t key);
  static constexpr Units kTypedLookEvery = microseconds(1000);

  // Keys typed meanwhile (not owned; null: none).
  void connect_typed(KeyInput* typed) { m_typed = typed; }
  bool typed() const { return m_typed != nullptr; }
  // When typed keys are next looked for; kNever without them.
  Units next_look() const { return m_typed != nullptr ? m_next_look : kNever; }

  // The line has been connected anew; it ended at `at`.
  void line_connected() { m_line_ended = false; }
  void line_ended(Units at);

  // Before the program tests for a key at `now`: a typed key goes into the keyboard when none
  // is waiting there.
  void before_test(Units now) {
    if (m_typed == nullptr || now < m_next_look || m_keyboard.has_key(now)) return;
    m_next_look = now + kTypedLookEvery;
    const int key = m_typed->read_byte();
    if (key >= 0) m_keyboard.press(now, static_cast<std::uint8_t>(key));
  }

 private:
  Keyboard& m_keyboard;
  KeyInput* m_typed = nullptr;
  Units m_next_look = 0;
  bool m_end_key_set = false;
  Units m_end_key_delay = 0;
  std::uint8_t m_end_key = 0;
  bool m_line_ended = false;
  Units m_line_end = 0;
};

}  // namespace pc
