// The program's text written to its output file as it grows, ahead of the shutdown that
// writes it (hw/dos.h's reception_started): each byte at the place the shutdown puts it, in
// lines of the program's length with CR LF after each but the last, so that the file holds
// the text so far laid out as the final file, and the shutdown writes the same bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

class KeptText {
 public:
  // The `*count` bytes at `text` (not owned), in lines of `line_length`, kept in the file on
  // `fd` (not owned) from now on.
  void keep(int fd, const std::uint8_t* text, const std::uint16_t* count,
            std::uint16_t line_length);
  void forget() { m_fd = -1; }
  bool kept() const { return m_fd >= 0; }
  // Writes what the text has gained since the last write, and its last byte again when it was
  // replaced. A write that fails ends the keeping (the shutdown's write says why, as it does
  // without it); false then.
  bool write_new();

 private:
  int m_fd = -1;
  const std::uint8_t* m_text = nullptr;
  const std::uint16_t* m_count = nullptr;
  std::size_t m_line = 80;
  std::size_t m_written = 0;  // bytes of text in the file
  std::uint8_t m_last = 0;    // the last of them
  std::string m_chunk;
};

}  // namespace pc
