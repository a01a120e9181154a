#include "app/screen.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "app/block_clock.h"
#include "lines/screen_characters.h"
#include "lines/unicode_text.h"

namespace app {
namespace {

// The console whose block a signal's handler writes (one at a time: the run's).
FdConsole* volatile g_blocks = nullptr;

void write_all(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t done = ::write(fd, data, count);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;  // the screen is gone; the program goes on and still writes its file
    }
    data += done;
    count -= static_cast<std::size_t>(done);
  }
}

}  // namespace

std::string cp866_to_utf8(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    if (lines::console_acts_on(byte)) {
      out.push_back(static_cast<char>(byte));
    } else {
      lines::append_utf8(out, lines::kScreenCharacters[byte]);
    }
  }
  return out;
}

std::string cp866_to_utf8(const std::string& bytes) {
  return cp866_to_utf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string cp866_name_to_utf8(std::string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (const char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      lines::append_utf8(out, lines::kScreenCharacters[byte]);
    }
  }
  return out;
}

bool cp866_of_shown(std::string_view character, std::uint8_t& byte) {
  return lines::screen_byte_of(character, byte);
}

bool utf8_name_to_cp866(std::string_view name, std::string& cp866, std::string& missing) {
  cp866.clear();
  missing.clear();
  for (std::size_t i = 0; i < name.size();) {
    char32_t code = 0;
    const std::size_t length = lines::decode_utf8(name, i, code);
    if (length == 0) {
      missing = name.substr(i, 1);
      return false;
    }
    if (code < 0x80) {
      cp866.push_back(static_cast<char>(code));
    } else {
      // The upper half of the code page: what its byte shows is what it stands for.
      const auto* found =
          std::find(lines::kScreenCharacters.begin() + 0x80, lines::kScreenCharacters.end(), code);
      if (found == lines::kScreenCharacters.end()) {
        missing = name.substr(i, length);
        return false;
      }
      cp866.push_back(static_cast<char>(found - lines::kScreenCharacters.begin()));
    }
    i += length;
  }
  return true;
}

FdConsole::~FdConsole() {
  flush();
  if (g_blocks == this) g_blocks = nullptr;
}

void FdConsole::write_in_blocks() {
  m_blocks = true;
  g_blocks = this;
}

void FdConsole::put(const char* bytes, std::size_t count) {
  if (!m_blocks) {
    write_all(m_fd, bytes, count);
    return;
  }
  if (count > kBlockBytes - m_held) flush();
  if (count > kBlockBytes) {
    write_all(m_fd, bytes, count);
    return;
  }
  if (m_held == 0) m_held_since_ns = block_clock_ns();
  std::memcpy(m_block + m_held, bytes, count);
  m_held = m_held + count;
}

void FdConsole::flush() {
  const std::size_t held = m_held;
  if (held == 0) return;
  // (Taken from the handler's sight first: a signal now finds nothing held twice.)
  m_held = 0;
  write_all(m_fd, m_block, held);
}

void FdConsole::write(const std::uint8_t* bytes, std::size_t count) {
  if (count > 0) m_at_line_start = bytes[count - 1] == '\n';
  if (m_encoding == ConsoleEncoding::cp866) {
    put(reinterpret_cast<const char*>(bytes), count);
  } else {
    // Translated a piece at a time in a buffer of its own: the screen needs no memory, so
    // that it still shows the program's message when memory has run out.
    char text[768];
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t byte = bytes[i];
      length += lines::put_utf8(text + length, lines::console_acts_on(byte)
                                                   ? char32_t{byte}
                                                   : lines::kScreenCharacters[byte]);
      if (length > sizeof text - 3) {
        put(text, length);
        length = 0;
      }
    }
    put(text, length);
  }
  if (m_blocks && m_held != 0 && block_waited(m_held_since_ns, kBlockWaitNs)) flush();
}

void FdConsole::tick(pc::Units) {
  if (m_held != 0 && block_waited(m_held_since_ns, kBlockWaitNs)) flush();
}

void FdConsole::reception_over() {
  // The shell's prompt, and the lines below, start on a line of their own.
  if (::isatty(m_fd) == 1 && !m_at_line_start)
    write(reinterpret_cast<const std::uint8_t*>("\n"), 1);
  flush();
}

void write_held_screen() {
  FdConsole* const console = g_blocks;
  if (console != nullptr) console->flush();
}

}  // namespace app
