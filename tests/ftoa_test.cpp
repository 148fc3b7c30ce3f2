// Fixed-point text of doubles, including values beyond the 32-bit integer part.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "src/utils.h"

namespace {

TEST(Ftoa, Cases) {
  struct Case {
    double val;
    uint8_t digits;
    const char *text;
  } cases[] = {
      {25.4, 4, "25.4000"},
      {0.05, 4, "0.0500"},
      {0.99996, 4, "1.0000"},
      {0.99994, 4, "0.9999"},
      {0.0, 4, "0.0000"},
      {-0.0, 4, "0.0000"},
      {-1.23456, 3, "-1.235"},
      {1234.5678, 3, "1234.568"},
      {1000.0, 3, "1000.000"},
      {-0.00001, 4, "-0.0000"},
      {2.675, 2, "2.67"},
      {1.5, 0, "2"},
      {0.000123456789, 9, "0.000123457"},
      {1.0, 12, "1.000000000"},
      {2147483647.0, 1, "2147483647.0"},
      {2147483647.9996, 3, "2147483648.000"},
      {-3000000000.25, 1, "-3000000000.3"},
      {1e20, 4, "100000000000000000000.0000"},
      {4294967296.0, 0, "4294967296"},
      {1e300, 4, "1.0000e+300"},
      {-DBL_MAX, 9, "-1.797693135e+308"},
      {NAN, 4, "nan"},
      {-NAN, 4, "nan"},
      {INFINITY, 3, "inf"},
      {-INFINITY, 3, "-inf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char buf[128];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ftoa(buf, c.val, c.digits), buf);
    EXPECT_STREQ(buf, c.text);
  }
}

// The longest plain rendering that fits, and the first that does not, with nine digits.
TEST(Ftoa, StaysInsideTheBuffer) {
  for (double v : {-9e115, -1e116, -DBL_MAX, 1e308}) {
    SCOPED_TRACE(v);
    char buf[140];
    memset(buf, 'x', sizeof buf);
    ftoa(buf, v, 9);
    EXPECT_LT(strlen(buf), 128u);
    EXPECT_EQ(buf[130], 'x');
  }
  char buf[128];
  EXPECT_EQ(strlen(ftoa(buf, -9e115, 9)), 1u + 116 + 1 + 9);
}

}  // namespace
