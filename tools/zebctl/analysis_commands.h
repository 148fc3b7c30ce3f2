// zebctl's commands on results: the analysis of a saved run and the temperature calibration.
#pragma once

#include <functional>
#include <string>

#include "client/session.h"

namespace zebctl {

// zebctl analyse FILE.csv [--plot FILE.svg]: the peak table and the run report of a saved run;
// needs no port. plot is empty for none. Returns the exit status.
int analyse(const std::string &csv, const std::string &plot);

// zebctl PORT calibrate STANDARDS [--yes]: asks the user to load each standard, runs it, fits and,
// with consent, sends and saves the calibration. Returns the exit status.
int calibrate(zeb::Session &s, const std::string &standards, bool yes, double poll_s,
              const std::function<bool()> &interrupted);

}  // namespace zebctl
