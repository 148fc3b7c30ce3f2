// Small conversions shared by the firmware.
#include "utils.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

int dtoi(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return (int)v;
}

// Every caller hands in a buffer of this size.
#define FTOA_SIZE 128

static int put_digits(char *out, int pos, uint32_t v) {
  char tmp[10];
  int n = 0;
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out[pos++] = tmp[--n];
  out[pos] = 0;
  return pos;
}

// Integer parts beyond 32 bits are written in full as long as the text fits the buffer, otherwise
// in exponent form; both keep the same rounding and fraction digits where they apply.
char *ftoa(char *outstr, double val, uint8_t precision) {
  // More than nine digits would overflow the 32-bit fraction scale.
  if (precision > 9) precision = 9;
  double r = 0.5;
  for (uint8_t i = 0; i < precision; i++) r /= 10.0;
  int pos = 0;
  outstr[0] = 0;
  if (val < 0.0) {
    outstr[pos++] = '-';
    val = -val;
  }
  double mag = val;
  val += r;
  if (val != val) {
    strcpy(outstr + pos, "nan");
    return outstr;
  }
  if (isinf(val)) {
    strcpy(outstr + pos, "inf");
    return outstr;
  }
  double ipd;
  if (val < 2147483648.0) {
    int32_t ip = (int32_t)val;
    ipd = ip;
    pos = put_digits(outstr, pos, (uint32_t)ip);
  } else {
    ipd = floor(val);
    int n = snprintf(outstr + pos, FTOA_SIZE - pos, "%.0f", ipd);
    if (n < 0 || pos + n + 1 + precision >= FTOA_SIZE) {
      snprintf(outstr + pos, FTOA_SIZE - pos, "%.*e", (int)precision, mag);
      return outstr;
    }
    pos += n;
  }
  if (precision == 0) return outstr;
  outstr[pos++] = '.';
  uint32_t scale = 1;
  for (uint8_t i = 0; i < precision; i++) scale *= 10;
  uint32_t frac = (uint32_t)((val - ipd) * scale);
  int digits = 1;
  for (uint32_t f = frac; f >= 10; f /= 10) digits++;
  for (int i = digits; i < precision; i++) outstr[pos++] = '0';
  put_digits(outstr, pos, frac);
  return outstr;
}
