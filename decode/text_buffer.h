// The text buffer: the received text, appended to until shutdown writes it to the file.
#ifndef QX_DECODE_TEXT_BUFFER_H
#define QX_DECODE_TEXT_BUFFER_H

#include <stdint.h>

// The driver owns the storage; decoding and the capture loop append through this record.
struct TextBuffer {
  uint8_t* buffer;    // zero-filled block of bufSpace bytes
  uint16_t bufCnt;    // bytes in it
  uint32_t bufSpace;  // 60000
};

// "\nНет места для текста в буфере!\n" (code page 866).
extern const char Err_NoRoom[];

// 1 when an append may go ahead: bufCnt is below bufSpace - 100.
uint8_t BufferHasRoom(const TextBuffer* text);

// The append check and one byte: appends and returns 1 when there is room; otherwise
// prints the full-buffer message and returns 0 (reception must end).
uint8_t AppendChecked(TextBuffer* text, uint8_t byte);

#endif  // QX_DECODE_TEXT_BUFFER_H
