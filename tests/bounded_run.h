// A limit in board time for host sessions run on the simulated board, so that a program whose
// segment never ends stops at the limit (RunEnd::MaxTime) and its test fails by name instead of
// holding the suite until an outside time-out.
#pragma once

#include "client/session.h"

namespace zebtest {

// A run of the melting standards' program: about 8 min of board time.
const double kStandardRunLimitS = 3600;

inline zeb::RunOptions bounded_run(double limit_s) {
  zeb::RunOptions o;
  o.max_time_s = limit_s;
  return o;
}

}  // namespace zebtest
