// The program's screen on a Linux terminal or file: its code page 866 bytes unchanged, or as
// UTF-8 with the glyphs a PC screen shows. As one of the run's outputs it shows what the
// program prints and, on a terminal, ends the text's line when reception is over, so that
// the lines after it start on a line of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/output.h"
#include "pc/console.h"

namespace app {

enum class ConsoleEncoding { cp866, utf8 };

// Writes to a file descriptor, translated to `encoding`: at once (a live line, whose keys are
// shown as they come), or, once write_in_blocks() asks, in blocks (a replay, whose text comes
// faster than anyone reads it): what is shown is kept in a buffer of its own and written when
// it is full, when a block has waited kBlockWaitNs of the host's time by the next write, second
// of the PC's clock or wait for the line (lines/waiting.h), and on every way out (the end,
// an error, a signal that ends the program at once). The bytes are the same either way.
class FdConsole final : public pc::ConsoleSink, public Output {
 public:
  static constexpr std::size_t kBlockBytes = 64 << 10;
  static constexpr std::int64_t kBlockWaitNs = 25'000'000;

  FdConsole(int fd, ConsoleEncoding encoding) : m_fd(fd), m_encoding(encoding) {}
  ~FdConsole() override;
  FdConsole(const FdConsole&) = delete;
  FdConsole& operator=(const FdConsole&) = delete;

  void write(const std::uint8_t* bytes, std::size_t count) override;
  // Did the last byte written end a line (or was nothing written)?
  bool at_line_start() const { return m_at_line_start; }
  // From now on the text is written in blocks (see above), until the console goes.
  void write_in_blocks();
  // The block held, written now.
  void flush();

  Hears hears() const override { return {false, false, m_blocks}; }
  void shown(const std::uint8_t* bytes, std::size_t count) override { write(bytes, count); }
  void tick(pc::Units) override;
  void reception_over() override;

 private:
  void put(const char* bytes, std::size_t count);

  int m_fd;
  ConsoleEncoding m_encoding;
  bool m_at_line_start = true;
  bool m_blocks = false;
  std::int64_t m_held_since_ns = 0;  // when the block's first byte came
  char m_block[kBlockBytes];
  // The bytes held, published for a signal's handler once they are whole in the block.
  volatile std::size_t m_held = 0;
};

// Async-signal-safe: what the screen holds of its text, written (a signal that ends the
// program at once, a failure that cannot be caught).
void write_held_screen();

// The UTF-8 text of CP866 bytes as a PC screen shows them: the letters as Unicode, the
// control codes 1..31 as the screen's glyphs (1 as ☺, 5 as ♣, 30 as ▲, 31 as ▼ ...),
// except line feed, carriage return, backspace, tab and bell, which keep their meaning.
std::string cp866_to_utf8(const std::uint8_t* bytes, std::size_t count);
std::string cp866_to_utf8(const std::string& bytes);

// The code page 866 byte of one UTF-8 character as a PC screen shows it (a letter, a sign,
// or a control code's glyph: ☺ is 1); false when the screen shows no such character.
bool cp866_of_shown(std::string_view character, std::uint8_t& byte);

// File names between the program's world (code page 866) and the host's (UTF-8). ASCII is the
// same in both, control codes too (a name's bytes, not the screen's glyphs); the upper half's
// letters and signs are the code page's own.
std::string cp866_name_to_utf8(std::string_view name);
// False when `name` is not UTF-8 or has a character the code page lacks; `missing` is then
// the first such character (or byte).
bool utf8_name_to_cp866(std::string_view name, std::string& cp866, std::string& missing);

}  // namespace app
