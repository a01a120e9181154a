// The screen the program prints on.
//
// The program prints code page 866 bytes. A console sink shows them: unchanged (a DOS
// screen, a CP866 terminal, a file), as UTF-8 with the glyphs a PC screen would show, or
// into memory for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
};

enum class ConsoleEncoding { cp866, utf8 };

// Writes to a file descriptor at once (no buffering), translated to `encoding`.
class FdConsole final : public ConsoleSink {
 public:
  FdConsole(int fd, ConsoleEncoding encoding) : m_fd(fd), m_encoding(encoding) {}
  void write(const std::uint8_t* bytes, std::size_t count) override;

 private:
  int m_fd;
  ConsoleEncoding m_encoding;
};

// Keeps the bytes, for tests.
class CaptureConsole final : public ConsoleSink {
 public:
  void write(const std::uint8_t* bytes, std::size_t count) override {
    m_bytes.append(reinterpret_cast<const char*>(bytes), count);
  }
  const std::string& bytes() const { return m_bytes; }
  void clear() { m_bytes.clear(); }

 private:
  std::string m_bytes;
};

// The UTF-8 text of CP866 bytes as a PC screen shows them: the letters as Unicode, the
// control codes 1..31 as the screen's glyphs (1 as ☺, 5 as ♣, 30 as ▲, 31 as ▼ ...),
// except line feed, carriage return, backspace, tab and bell, which keep their meaning.
std::string cp866_to_utf8(const std::uint8_t* bytes, std::size_t count);
std::string cp866_to_utf8(const std::string& bytes);

// The CP866 byte of one UTF-8 character as the screen shows it (the inverse of the above
// for printable characters); -1 when the character has no CP866 byte.
int utf8_to_cp866(const std::string& character);

}  // namespace pc
