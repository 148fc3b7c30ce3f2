// Small conversions shared by the firmware: fixed-point text and the safe double-to-int cut.
#pragma once

#include <stdint.h>

// Writes val with `precision` digits after the point into outstr (at least 128 characters) and
// returns outstr. Rounding is half up on the magnitude.
char *ftoa(char *outstr, double val, uint8_t precision);

// A double cut toward zero to int, saturating at the int range; NaN gives 0.
int dtoi(double v);
