// What the tools show after a run or for a saved CSV: the peak table and the run report, printed,
// written beside the CSV and marked on the plot.
#pragma once

#include <string>
#include <vector>

#include "client/metadata.h"
#include "client/peaks.h"
#include "client/run_files.h"
#include "client/run_report.h"
#include "client/sensitivity.h"
#include "client/session.h"

namespace zeb {

// How a run is evaluated beyond the defaults: the peak search's limits, baseline and threshold,
// and the heats in J/g when a mass and a sensitivity are given.
struct EvalSettings {
  PeakOptions peaks = all_ramps();
  double mass_mg = std::numeric_limits<double>::quiet_NaN();
  bool has_sensitivity = false;
  Sensitivity sensitivity;
  std::string blank;  // the blank run subtracted, for the report; empty: none
  Metadata meta;      // the run's own metadata, shown at the head of the report

  // A run's report shows freezing on cooling as well.
  static PeakOptions all_ramps() {
    PeakOptions o;
    o.heating_only = false;
    return o;
  }
};

struct RunAnalysis {
  PeakAnalysis peaks;
  RunReport report;
  EvalSettings settings;
};

// The report's inputs from the session's result: the session's own end reason where it has one
// (a finished program is left to the records, which may show a restart or a withdrawn permission)
// and the program's entries for the requested rates.
ReportInputs report_inputs(const RunResult &res, const Program &p);

RunAnalysis analyse_rows(const std::vector<Row> &rows, const ReportInputs &in = ReportInputs(),
                         const EvalSettings &e = EvalSettings());

// One line on how a run ended, as the tools print it: "run finished after 900.0 s, 4501 records",
// on the board's clock (the host's beside it where the two differ); where the furnace did not
// follow the program, that too, instead of a plain "finished".
std::string run_summary(const RunResult &res, const RunReport &report);

// The peak table (with each transition's baseline) and the run report, as printed.
std::string render_analysis(const RunAnalysis &a);

// Whether path can be written, without leaving a file behind: an existing file must be writable,
// a new one needs a writable folder.
bool writable(const std::string &path);

// The files beside a CSV: FILE.csv gives FILE.peaks.csv and FILE.report.txt.
std::string peaks_path_for(const std::string &csv_path);
std::string report_path_for(const std::string &csv_path);
// One line per transition with every figure, for spreadsheets.
std::string peaks_csv(const PeakAnalysis &a);

// Writes the plot (with the transitions marked) and, when there is a CSV, the two files beside
// it; false with the reason in err.
bool write_analysis(const std::vector<Row> &rows, const RunAnalysis &a, const RunFiles &f,
                    std::string &err);

// run_to_files, then the analysis: the plot gets the peak markers and the files beside the CSV
// are written. The output files are checked for writing before anything is sent.
bool run_and_analyse(Session &s, const Program &p, const RunOptions &o, const RunFiles &f,
                     RunResult &res, RunAnalysis &a, std::string &err,
                     const EvalSettings &e = EvalSettings());

}  // namespace zeb
