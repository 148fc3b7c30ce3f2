// Small conversions shared by the firmware.
#include "utils.h"

#include <limits.h>

int dtoi(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return (int)v;
}

char *ftoa(char *outstr, double val, uint8_t precision) {
  (void)val;
  (void)precision;
  outstr[0] = 0;
  return outstr;
}
