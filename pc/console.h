// The screen the program prints on, as the DOS services see it: a sink of code page 866
// bytes. The Linux program shows them on a terminal (app/screen.h); tests keep them.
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

}  // namespace pc
