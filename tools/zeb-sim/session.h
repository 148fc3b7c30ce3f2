// One run of the simulated board behind the port the command line chose.
#pragma once

#include <string>

#include "options.h"

namespace zebsim {

// Exit statuses.
const int kExitOk = 0;
const int kExitFailure = 1;
const int kExitUsage = 2;

// Prepares the flash directory, the port and the dump, then runs the firmware until the end
// condition of the port; returns the exit status.
int run_session(const Options &o);

// Makes sure dir can hold the board's flash files (a missing directory is made); false, with the
// reason on stderr, when it cannot.
bool prepare_flash(const std::string &dir);

}  // namespace zebsim
