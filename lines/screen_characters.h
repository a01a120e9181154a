// The characters of the PC's screen: what it shows for each byte of code page 866, the
// program's text. The screen's text (app/screen.h) and the keys of a key table file
// (lines/handset/table_file.h) are named by them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "lines/unicode_text.h"

namespace lines {

// What a PC screen shows for each byte of code page 866 (the control codes as the
// character generator draws them).
// clang-format off
inline constexpr std::array<char16_t, 256> kScreenCharacters = {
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

// The control codes a console acts on (bell, backspace, tab, line feed, carriage return)
// rather than draws: the screen never shows their glyphs.
constexpr bool console_acts_on(std::uint8_t byte) {
  return byte == '\a' || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\r';
}

// The code page 866 byte that shows as the one UTF-8 character `character` (a letter, a sign,
// or a control code's glyph: ☺ is 1); false when the screen has no such character. The space
// shows twice (0 and 20h) and is 20h.
inline bool screen_byte_of(std::string_view character, std::uint8_t& byte) {
  char32_t code = 0;
  if (character.empty() || decode_utf8(character, 0, code) != character.size()) return false;
  const auto* found = std::find(kScreenCharacters.begin() + 1, kScreenCharacters.end(), code);
  if (found == kScreenCharacters.end()) return false;
  byte = static_cast<std::uint8_t>(found - kScreenCharacters.begin());
  return true;
}

}  // namespace lines
