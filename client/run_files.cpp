// Runs a program with its CSV and plot files.
#include "client/run_files.h"

#include <fstream>

#include "client/svg_plot.h"

namespace zeb {

bool run_to_files(Session &s, const Program &p, RunOptions o, const RunFiles &f, RunResult &res,
                  std::string &err) {
  std::ofstream csv, plot;
  if (!f.csv_path.empty()) {
    csv.open(f.csv_path, std::ios::binary | std::ios::trunc);
    if (!csv) {
      err = f.csv_path + ": cannot write";
      return false;
    }
    o.csv = &csv;
  }
  if (!f.plot_path.empty()) {
    plot.open(f.plot_path, std::ios::binary | std::ios::trunc);
    if (!plot) {
      err = f.plot_path + ": cannot write";
      return false;
    }
  }
  res = s.run(p, o);
  if (plot.is_open()) plot << svg_plot(res.rows, f.title) << std::flush;
  if ((csv.is_open() && !csv) || (plot.is_open() && !plot)) {
    err = "writing the output files failed";
    return false;
  }
  return true;
}

}  // namespace zeb
