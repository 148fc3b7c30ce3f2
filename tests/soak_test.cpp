// A short soak whose clocks start just below the millisecond wrap, so that both clock wraps are
// crossed while a looping program runs under a polling host.
#include <gtest/gtest.h>

#include "sim/soak.h"

TEST(Soak, CrossesBothClockWrapsWithoutJumpOrLossOfPermission) {
  sim::SoakOptions opt;
  opt.start_us = 4294967296000ull - 1800000000ull;  // half an hour before the millisecond wrap
  opt.days = 0.1;
  sim::SoakResult r = sim::run_soak(opt);
  SCOPED_TRACE(r.summary());
  EXPECT_EQ(r.ms_wraps, 1);
  EXPECT_GE(r.us_wraps, 2);
  EXPECT_GE(r.program_runs, 2);
  EXPECT_EQ(r.setpoint_jumps, 0);
  EXPECT_EQ(r.permission_lost, 0u);
}
