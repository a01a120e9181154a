/*
 * Checks qx_fcvt, which turns a double into decimal digits, a point position and a sign, against
 * fixed expectations and against the C library's printf text. One helper gathers the three results
 * of a call in a struct, another rebuilds the same struct from snprintf output, and a third
 * compares the two field by field. The range and tie tests go through that comparison, so their
 * expected values are only as exact as the host's printf.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "decode/decode.h"

namespace {

struct Fcvt {
  std::string digits;
  int decpt;
  int sign;
};

Fcvt convert(double value, int ndigit) {
  Fcvt result;
  result.digits = qx_fcvt(value, ndigit, &result.decpt, &result.sign);
  return result;
}

// The fixed-point form of printf's "%.*f" text: the digits without the point, the number of
// digits before it, and for a value below 1 no leading zeros (the position goes negative).
Fcvt from_printf(double value, int ndigit) {
  // The largest double has 309 digits before the point; with the point, 17 decimals and the
  // terminator that is 328 bytes.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", ndigit, std::fabs(value));
  // The sign bit is read instead of testing value < 0, so that -0.0 gives 1 as well.
  Fcvt result{"", 0, std::signbit(value) ? 1 : 0};
  const char* p = text;
  while (std::isdigit((unsigned char)*p)) result.digits += *p++, result.decpt++;
  if (*p == '.') p++;
  result.digits += p;
  // Zero keeps its digits: 0.0 to 2 stays "000" with position 1. For 0.05 to 2 the text "0.05"
  // gives "005" and 1; dropping two zeros leaves "5" and -1.
  if (value != 0 && result.digits[0] == '0') {
    size_t zeros = result.digits.find_first_not_of('0');
    // A value that rounds to nothing loses every digit: 0.001 to 2 prints "0.00", so three zeros
    // go and the position falls from 1 to -2.
    if (zeros == std::string::npos) zeros = result.digits.size();
    result.digits.erase(0, zeros);
    result.decpt -= (int)zeros;
  }
  return result;
}

void expect_as_printf(double value, int ndigit) {
  const Fcvt expected = from_printf(value, ndigit);
  const Fcvt actual = convert(value, ndigit);
  EXPECT_EQ(actual.digits, expected.digits) << value << " to " << ndigit;
  EXPECT_EQ(actual.decpt, expected.decpt) << value << " to " << ndigit;
  EXPECT_EQ(actual.sign, expected.sign) << value << " to " << ndigit;
}

TEST(Fcvt, GivesDigitsAndPointPosition) {
  struct Case {
    double value;
    int ndigit;
    const char* digits;
    int decpt;
  };
  // Rounding up can add a digit and move the point: 99.996 to 2 becomes 100.00, hence "10000" and
  // 3 instead of 2.
  const Case cases[] = {
      {0.0, 2, "000", 1},
      {1310.7f, 2, "131070", 4},
      {4.0f, 2, "400", 1},
      {0.5, 2, "50", 0},
      {0.05, 2, "5", -1},
      {0.02f, 2, "2", -1},
      {0.001, 2, "", -2},
      {0.999, 2, "100", 1},
      {99.996, 2, "10000", 3},
      {9.995, 2, "999", 1},  // 9.99499999... in binary
      {0.125, 2, "12", 0},
      {0.375, 2, "38", 0},  // exact ties go to the even digit
      {2.5, 0, "2", 1},
      {3.5, 0, "4", 1},
      {0.5, 0, "", 0},
      {123.456, 0, "123", 3},
      {1e20, 1, "1000000000000000000000", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Fcvt r = convert(c.value, c.ndigit);
    EXPECT_EQ(r.digits, c.digits);
    EXPECT_EQ(r.decpt, c.decpt);
    EXPECT_EQ(r.sign, 0);
  }
}

TEST(Fcvt, ReportsTheSign) {
  const Fcvt r = convert(-2.5, 2);
  EXPECT_EQ(r.digits, "250");
  EXPECT_EQ(r.decpt, 1);
  EXPECT_EQ(r.sign, 1);
  EXPECT_EQ(convert(-0.0, 2).sign, 1);
  EXPECT_EQ(convert(-0.0, 2).digits, "000");
}

TEST(Fcvt, NamesInfinityAndNan) {
  EXPECT_EQ(convert(INFINITY, 2).digits, "inf");
  EXPECT_EQ(convert(-INFINITY, 2).sign, 1);
  EXPECT_EQ(convert(NAN, 2).digits, "nan");
}

// The digits are exact and rounded as printf rounds, from the smallest subnormal to the
// largest double.
TEST(Fcvt, AgreesWithPrintfAcrossTheRange) {
  // Several of these are exact ties or have no exact binary form: 4503599627370495.5 is a tie at 0
  // decimals, and 9007199254740993.0 is stored as 9007199254740992.
  const double values[] = {5e-324,
                           2.2250738585072014e-308,
                           1e-5,
                           0.005,
                           0.015,
                           0.0049999,
                           0.995,
                           1.005,
                           2.675,
                           1e15 + 0.5,
                           4503599627370495.5,
                           9007199254740993.0,
                           1.7976931348623157e308,
                           123456789.125};
  for (double v : values) {
    for (int ndigit = 0; ndigit <= 17; ndigit++) expect_as_printf(v, ndigit);
  }
  std::mt19937_64 random(20240517);
  for (int i = 0; i < 20000; i++) {
    // Random bits taken as a double spread the values over the whole exponent range; the patterns
    // for infinity and NaN are skipped below.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    expect_as_printf(v, (int)(random() % 18));
    // and values of everyday size
    const double small = std::ldexp((double)(random() >> 11), -(int)(random() % 70));
    expect_as_printf(small, (int)(random() % 18));
  }
}

// Halves of the last kept decimal that are exact binary values.
TEST(Fcvt, ExactTiesRoundToEven) {
  // Odd k gives the ties: 1/8 = 0.125 to 2, 1/2 to 0, 1/16 = 0.0625 to 3. Even k is exact at that
  // precision.
  for (int k = 0; k < 4000; k++) {
    expect_as_printf(k / 8.0, 2);
    expect_as_printf(k / 2.0, 0);
    expect_as_printf(k / 16.0, 3);
  }
}

}  // namespace
