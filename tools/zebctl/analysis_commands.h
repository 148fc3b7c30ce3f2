// zebctl's commands on results: the analysis of a saved run, the comparison of several, and the
// temperature and sensitivity calibration.
#pragma once

#include <functional>
#include <string>

#include "client/session.h"
#include "command_line.h"

namespace zebctl {

// zebctl analyse FILE.csv [--plot FILE.svg] [evaluation options]: the peak table and the run
// report of a saved run; needs no port. Returns the exit status.
int analyse(const Args &a);

// zebctl compare A.csv B.csv ... [--plot FILE.svg]. Returns the exit status.
int compare(const Args &a);

// zebctl PORT calibrate STANDARDS [--yes] [--mass MG --sensitivity FILE]: asks the user to load
// each standard, runs it, fits and, with consent, sends and saves the calibration; writes the
// sensitivity file when asked. Returns the exit status.
int calibrate(zeb::Session &s, const Args &a, const std::function<bool()> &interrupted);

}  // namespace zebctl
