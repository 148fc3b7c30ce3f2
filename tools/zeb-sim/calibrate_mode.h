// zeb-sim --calibrate: the temperature calibration from melting standards on the simulated board
// and furnace, unattended.
#pragma once

namespace zebsim {

// True when the command line asks for a calibration (--calibrate given).
bool wants_calibrate_mode(int argc, char **argv);
// Parses its options, runs the standards, fits and (with consent) applies; the exit status.
int calibrate_mode(int argc, char **argv);

}  // namespace zebsim
