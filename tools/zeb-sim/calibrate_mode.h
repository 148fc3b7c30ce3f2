// zeb-sim --calibrate: the temperature calibration from melting standards on the simulated board
// and furnace, unattended.
#pragma once

#include "options.h"

namespace zebsim {

// Runs the standards of a, fits and (with consent) applies; the exit status.
int calibrate_mode(const CalArgs &a);

}  // namespace zebsim
