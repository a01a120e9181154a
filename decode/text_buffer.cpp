// The text buffer's append check.
#include "decode/text_buffer.h"

#include "hw/dos.h"

// "\nНет места для текста в буфере!\n"
const char Err_NoRoom[] =
    "\n\x8d\xa5\xe2 \xac\xa5\xe1\xe2\xa0 \xa4\xab\xef \xe2\xa5\xaa\xe1\xe2\xa0 \xa2 "
    "\xa1\xe3\xe4\xa5\xe0\xa5!\n";

uint8_t BufferHasRoom(const TextBuffer* text) {
  // bufCnt < bufSpace - 100, without the wrap-around of an unsigned bufSpace below 100.
  return (uint32_t)text->bufCnt + 100 < text->bufSpace ? 1 : 0;
}

uint8_t AppendChecked(TextBuffer* text, uint8_t byte) {
  if (!BufferHasRoom(text)) {
    con_printf("%s", Err_NoRoom);
    return 0;
  }
  text->buffer[text->bufCnt] = byte;
  text->bufCnt++;
  return 1;
}
