// The classic fixed-point conversion, written out here because the DOS library we build
// with has none.
//
// The digits are exact: the double is taken apart into its 53-bit mantissa and binary
// exponent, laid into one long fixed-point number of 16-bit limbs (68 limbs below the
// binary point, enough for the smallest subnormal, and 64 above it, enough for the largest
// double), and read out in decimal with 32-bit integer arithmetic only. Rounding to the
// last kept decimal is to nearest, ties to even, as printf's "%.*f" rounds.
#include "decode/fcvt.h"

#include <stdint.h>

namespace {

const int kFractionLimbs = 68;  // 68 * 16 = 1088 bits >= 1074, the smallest subnormal's
const int kIntegerLimbs = 64;   // 64 * 16 = 1024 bits, the largest double
const int kLimbs = kFractionLimbs + kIntegerLimbs;
const int kMaxDecimals = 17;        // a larger ndigit is taken as 17
const int kMaxIntegerDigits = 309;  // DBL_MAX has 309 digits before the point

// Integer digits, the decimals, one digit a carry may add, the terminating 0.
char fcvtDigits[kMaxIntegerDigits + kMaxDecimals + 2];

// Writes the decimal digits of the integer limbs[0..count) (least significant first;
// destroyed) into out, most significant first, without leading zeros; returns how many.
// Writes nothing for 0.
int IntegerDigits(uint16_t* limbs, int count, char* out) {
  char reversed[kMaxIntegerDigits + 4];
  int length = 0;
  while (count > 0 && limbs[count - 1] == 0) count--;
  while (count > 0) {
    // Divide by 10 000: the remainder times 65 536 plus a limb stays below 2^32.
    uint32_t remainder = 0;
    for (int i = count - 1; i >= 0; i--) {
      const uint32_t current = (remainder << 16) | limbs[i];
      limbs[i] = (uint16_t)(current / 10000u);
      remainder = current % 10000u;
    }
    while (count > 0 && limbs[count - 1] == 0) count--;
    for (int k = 0; k < 4; k++) {
      reversed[length++] = (char)('0' + remainder % 10u);
      remainder /= 10u;
    }
  }
  while (length > 0 && reversed[length - 1] == '0') length--;
  for (int i = 0; i < length; i++) out[i] = reversed[length - 1 - i];
  return length;
}

void CopyText(const char* text) {
  int i = 0;
  for (; text[i] != 0; i++) fcvtDigits[i] = text[i];
  fcvtDigits[i] = 0;
}

}  // namespace

char* qx_fcvt(double value, int ndigit, int* decpt, int* sign) {
  if (ndigit < 0) ndigit = 0;
  if (ndigit > kMaxDecimals) ndigit = kMaxDecimals;

  // The IEEE double as four 16-bit words, least significant first (x86 byte order).
  static_assert(sizeof(double) == 8, "IEEE double expected");
  uint16_t words[4];
  __builtin_memcpy(words, &value, sizeof words);
  *sign = words[3] >> 15;
  const int biased = (words[3] >> 4) & 0x7FF;
  uint16_t mantissa[4] = {words[0], words[1], words[2], (uint16_t)(words[3] & 0x000F)};

  if (biased == 0x7FF) {
    const uint8_t isNan =
        mantissa[0] != 0 || mantissa[1] != 0 || mantissa[2] != 0 || mantissa[3] != 0;
    CopyText(isNan ? "nan" : "inf");
    *decpt = 0;
    return fcvtDigits;
  }
  int exponent;  // value = mantissa * 2^exponent
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa[3] |= 0x0010;
    exponent = biased - 1075;
  }
  const uint8_t isZero =
      mantissa[0] == 0 && mantissa[1] == 0 && mantissa[2] == 0 && mantissa[3] == 0;

  // The fixed-point number: limbs[0..kFractionLimbs) below the binary point.
  uint16_t limbs[kLimbs + 1];
  for (int i = 0; i <= kLimbs; i++) limbs[i] = 0;
  const int bit = exponent + kFractionLimbs * 16;  // >= 14
  const int shift = bit % 16;
  for (int k = 0; k < 4; k++) {
    const uint32_t shifted = (uint32_t)mantissa[k] << shift;
    limbs[bit / 16 + k] |= (uint16_t)(shifted & 0xFFFFu);
    limbs[bit / 16 + k + 1] |= (uint16_t)(shifted >> 16);
  }

  // The integer part, "0" for none, leaving room in front for a carry.
  char* digits = fcvtDigits + 1;
  int length = IntegerDigits(limbs + kFractionLimbs, kIntegerLimbs, digits);
  if (length == 0) digits[length++] = '0';
  *decpt = length;

  // The decimals: multiply the fraction by 10, the carry out of its top is the next digit.
  int lowest = 0;
  while (lowest < kFractionLimbs && limbs[lowest] == 0) lowest++;
  for (int d = 0; d < ndigit; d++) {
    uint32_t carry = 0;
    for (int i = lowest; i < kFractionLimbs; i++) {
      const uint32_t product = (uint32_t)limbs[i] * 10u + carry;
      limbs[i] = (uint16_t)(product & 0xFFFFu);
      carry = product >> 16;
    }
    digits[length++] = (char)('0' + carry);
  }

  // What is left against one half of the last kept decimal.
  const uint16_t top = limbs[kFractionLimbs - 1];
  uint8_t below = 0;  // any bit below the half bit
  if ((top & 0x7FFF) != 0) below = 1;
  for (int i = lowest; i < kFractionLimbs - 1 && !below; i++) below = limbs[i] != 0;
  uint8_t roundUp = 0;
  if (top & 0x8000) roundUp = below || ((digits[length - 1] - '0') & 1);
  if (roundUp) {
    int i = length - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      digits[i]++;
    } else {  // 9.99 became 10.00: one digit more before the point
      digits--;
      digits[0] = '1';
      length++;
      (*decpt)++;
    }
  }

  // A value below 1 keeps no leading zeros; its point position goes negative instead.
  int skip = 0;
  if (!isZero && digits[0] == '0') {
    while (skip < length && digits[skip] == '0') skip++;
    *decpt -= skip;
  }
  for (int i = 0; i + skip < length; i++) fcvtDigits[i] = digits[i + skip];
  fcvtDigits[length - skip] = 0;
  return fcvtDigits;
}
