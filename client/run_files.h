// A run whose records go to a CSV file and whose plot goes to an SVG file, as the command-line
// tools do it: the files are opened before anything is sent and completed whatever the end.
#pragma once

#include <ostream>
#include <string>

#include "client/session.h"

namespace zeb {

struct RunFiles {
  std::string csv_path;   // empty: no CSV
  std::string plot_path;  // empty: no plot
  std::string title;
};

// Runs p; false with the reason in err when a file cannot be written (nothing is sent then).
bool run_to_files(Session &s, const Program &p, RunOptions o, const RunFiles &f, RunResult &res,
                  std::string &err);

}  // namespace zeb
