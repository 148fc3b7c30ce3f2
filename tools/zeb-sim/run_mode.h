// zeb-sim --run: a program file run on the simulated board and furnace, on the virtual clock as
// fast as it goes.
#pragma once

#include "options.h"

namespace zebsim {

// Runs the program of a and returns the exit status.
int run_mode(const RunArgs &a);

}  // namespace zebsim
