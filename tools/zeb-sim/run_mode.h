// zeb-sim --run: a program file run on the simulated board and furnace, on the virtual clock as
// fast as it goes.
#pragma once

namespace zebsim {

// True when the command line asks for a run (--run given).
bool wants_run_mode(int argc, char **argv);
// Parses the run's options, runs it and returns the exit status.
int run_mode(int argc, char **argv);

}  // namespace zebsim
