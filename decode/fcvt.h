// The digits of a fixed-point number: the program's own conversion, which the DOS console's
// printf shares for its %f.
#ifndef QX_DECODE_FCVT_H
#define QX_DECODE_FCVT_H

// The classic fixed-point conversion: the digits of value rounded to ndigit decimals, with
// no point; *decpt gets the point's position relative to the first digit, *sign 1 for a
// negative value. The digits live in a static area overwritten by the next call.
char* qx_fcvt(double value, int ndigit, int* decpt, int* sign);

#endif  // QX_DECODE_FCVT_H
