#include "app/screen.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "app/utf8.h"

namespace app {
namespace {

// What a PC screen shows for each byte of code page 866 (the control codes as the
// character generator draws them).
// clang-format off
constexpr std::array<char16_t, 256> kScreen = {
    // 00..1F: the glyphs of the control codes
    u' ', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
    // 20..7F: ASCII, with the house at 7F
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'⌂',
    // 80..AF: А..Я, а..п
    u'А', u'Б', u'В', u'Г', u'Д', u'Е', u'Ж', u'З', u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О', u'П',
    u'Р', u'С', u'Т', u'У', u'Ф', u'Х', u'Ц', u'Ч', u'Ш', u'Щ', u'Ъ', u'Ы', u'Ь', u'Э', u'Ю', u'Я',
    u'а', u'б', u'в', u'г', u'д', u'е', u'ж', u'з', u'и', u'й', u'к', u'л', u'м', u'н', u'о', u'п',
    // B0..DF: box drawing
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    // E0..FF: р..я and the rest
    u'р', u'с', u'т', u'у', u'ф', u'х', u'ц', u'ч', u'ш', u'щ', u'ъ', u'ы', u'ь', u'э', u'ю', u'я',
    u'Ё', u'ё', u'Є', u'є', u'Ї', u'ї', u'Ў', u'ў', u'°', u'∙', u'·', u'√', u'№', u'¤', u'■', u'\u00a0',
};
// clang-format on

// Control codes a terminal should act on rather than draw.
constexpr bool keeps_meaning(std::uint8_t byte) {
  return byte == '\a' || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\r';
}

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
    if (keeps_meaning(byte)) {
      out.push_back(static_cast<char>(byte));
    } else {
      append_utf8(out, kScreen[byte]);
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
      append_utf8(out, kScreen[byte]);
    }
  }
  return out;
}

bool cp866_of_shown(std::string_view character, std::uint8_t& byte) {
  char32_t code = 0;
  if (character.empty() || decode_utf8(character, 0, code) != character.size()) return false;
  // The space shows twice (0 and 20h): the search from 1 finds the space's own byte.
  const auto* found = std::find(kScreen.begin() + 1, kScreen.end(), code);
  if (found == kScreen.end()) return false;
  byte = static_cast<std::uint8_t>(found - kScreen.begin());
  return true;
}

bool utf8_name_to_cp866(std::string_view name, std::string& cp866, std::string& missing) {
  cp866.clear();
  missing.clear();
  for (std::size_t i = 0; i < name.size();) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(name, i, code);
    if (length == 0) {
      missing = name.substr(i, 1);
      return false;
    }
    if (code < 0x80) {
      cp866.push_back(static_cast<char>(code));
    } else {
      // The upper half of the code page: what its byte shows is what it stands for.
      const auto* found = std::find(kScreen.begin() + 0x80, kScreen.end(), code);
      if (found == kScreen.end()) {
        missing = name.substr(i, length);
        return false;
      }
      cp866.push_back(static_cast<char>(found - kScreen.begin()));
    }
    i += length;
  }
  return true;
}

void FdConsole::write(const std::uint8_t* bytes, std::size_t count) {
  if (count > 0) m_at_line_start = bytes[count - 1] == '\n';
  if (m_encoding == ConsoleEncoding::cp866) {
    write_all(m_fd, reinterpret_cast<const char*>(bytes), count);
    return;
  }
  // Translated a piece at a time in a buffer of its own: the screen needs no memory, so that
  // it still shows the program's message when memory has run out.
  char text[768];
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[i];
    length += put_utf8(text + length, keeps_meaning(byte) ? char32_t{byte} : kScreen[byte]);
    if (length > sizeof text - 3) {
      write_all(m_fd, text, length);
      length = 0;
    }
  }
  write_all(m_fd, text, length);
}

}  // namespace app
