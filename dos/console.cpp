// con_printf on DOS: the formats the program prints (%s, %c, %X and a fixed point %W.Pf;
// %d, %u and %x besides, which it does not print), through INT 21h AH=40h on standard
// output. Text-mode rule for the screen: each LF goes out as CR LF. The bytes go out in
// small pieces from one static buffer, all of them before con_printf returns.
#include <stdarg.h>

#include "decode/fcvt.h"
#include "hw/dos.h"

namespace {

const uint16_t kStandardOutput = 1;
const uint16_t kPieceSize = 64;

char piece[kPieceSize];
uint16_t pieceLength = 0;

void Flush(void) {
  if (pieceLength == 0) return;
  file_write(kStandardOutput, piece, pieceLength);
  pieceLength = 0;
}

void PutByte(char c) {
  if (pieceLength == kPieceSize) Flush();
  piece[pieceLength++] = c;
}

void Put(char c) {
  if (c == '\n') PutByte('\r');
  PutByte(c);
}

void PutText(const char* text) {
  while (*text != 0) Put(*text++);
}

// Right-aligned in width characters, padded with spaces (or zeros).
void PutPadded(const char* text, uint16_t length, int width, char pad) {
  for (int i = length; i < width; i++) Put(pad);
  for (uint16_t i = 0; i < length; i++) Put(text[i]);
}

void PutNumber(uint32_t value, uint8_t negative, uint32_t base, uint8_t upper, int width,
               char pad) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[12];
  uint16_t length = 0;
  do {
    text[sizeof text - 1 - length++] = digits[value % base];
    value /= base;
  } while (value != 0);
  if (negative) text[sizeof text - 1 - length++] = '-';
  PutPadded(text + sizeof text - length, length, width, pad);
}

// The fixed point through the program's own exact conversion, rounded as printf rounds.
void PutFixed(double value, int width, int decimals) {
  int point;
  int sign;
  const char* digits = qx_fcvt(value, decimals, &point, &sign);
  if (digits[0] == 'i' || digits[0] == 'n') {  // inf, nan
    if (sign) Put('-');
    PutText(digits);
    return;
  }
  int length = sign ? 1 : 0;
  int digitCount = 0;
  while (digits[digitCount] != 0) digitCount++;
  const int whole = point > 0 ? point : 1;
  length += whole + (decimals > 0 ? 1 + decimals : 0);
  for (int i = length; i < width; i++) Put(' ');
  if (sign) Put('-');
  if (point > 0) {
    for (int i = 0; i < point; i++) Put(digits[i]);
  } else {
    Put('0');
  }
  if (decimals == 0) return;
  Put('.');
  for (int i = 0; i < decimals; i++) {
    const int at = point + i;  // the digit's place in digits
    Put(at >= 0 && at < digitCount ? digits[at] : '0');
  }
}

}  // namespace

void con_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  for (const char* f = format; *f != 0; f++) {
    if (*f != '%') {
      Put(*f);
      continue;
    }
    f++;
    char pad = ' ';
    if (*f == '0') {
      pad = '0';
      f++;
    }
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    int decimals = 6;
    if (*f == '.') {
      decimals = 0;
      f++;
      while (*f >= '0' && *f <= '9') decimals = decimals * 10 + (*f++ - '0');
    }
    switch (*f) {
      case 's': {
        const char* text = va_arg(args, const char*);
        uint16_t length = 0;
        while (text[length] != 0) length++;
        PutPadded(text, length, width, ' ');
        break;
      }
      case 'c':
        Put((char)va_arg(args, int));
        break;
      case 'd': {
        const int value = va_arg(args, int);
        const uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
        PutNumber(magnitude, value < 0 ? 1 : 0, 10, 0, width, pad);
        break;
      }
      case 'u':
        PutNumber(va_arg(args, unsigned), 0, 10, 0, width, pad);
        break;
      case 'X':
      case 'x':
        PutNumber(va_arg(args, unsigned), 0, 16, *f == 'X' ? 1 : 0, width, pad);
        break;
      case 'f':
        PutFixed(va_arg(args, double), width, decimals);
        break;
      case '%':
        Put('%');
        break;
      case 0:  // a lone % at the end
        f--;
        break;
      default:  // not one of ours: shown as written
        Put('%');
        Put(*f);
        break;
    }
  }
  va_end(args);
  Flush();
}
