// The thermocouple polynomial gives the same bits as its fixed operation order.
#include <gtest/gtest.h>
#include <math.h>

#include "src/period.h"

namespace {

// The polynomial written out with its own coefficients, in the order that fixes the last bit.
double poly(double t) {
  double p = (t * -0.08025) * t;
  p = p + (t * 25.2820347);
  double r = ((t * 0.0013108) * t) * t;
  return p + r;
}

// Distance in units of the last place.
double ulps(double got, double want) {
  return fabs(got - want) / (nextafter(want, INFINITY) - want);
}

TEST(TempMv, MatchesTheFixedOrderToTheLastBit) {
  struct Case {
    double mv, degrees;
  } cases[] = {
      {1.0, 25.2030955}, {-1.0, -25.3635955}, {10.0, 246.106147}, {40.0, 966.772588}, {0.0, 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mv);
    double got = temp_mv(c.mv);
    EXPECT_EQ(got, poly(c.mv));
    if (c.degrees == 0.0) {
      EXPECT_EQ(got, 0.0);
    } else {
      EXPECT_LE(ulps(got, c.degrees), 1.5);
    }
  }
  EXPECT_TRUE(isnan(temp_mv(NAN)));
}

}  // namespace
