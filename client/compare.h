// Several saved runs side by side: each run's peaks, and for a series of one program at different
// heating rates the onset and peak against rate and the Kissinger activation energy.
#pragma once

#include <string>
#include <vector>

#include "client/metadata.h"
#include "client/peaks.h"
#include "client/record.h"

namespace zeb {

struct ComparedRun {
  std::string path;
  Metadata meta;
  std::vector<Row> rows;
  PeakAnalysis peaks;
  int main_peak = -1;       // the heating peak of largest area, -1 when none
  double rate_K_min = NAN;  // the set-point's rate over that peak
};

struct KissingerFit {
  bool ok = false;
  double Ea_kJ_mol = 0;  // activation energy
  double r2 = 0;         // coefficient of determination of ln(rate/Tp^2) against 1/Tp
  int points = 0;
  std::string reason;  // why there is no fit
};

// ln(beta / Tp^2) = const - Ea / (R Tp) over the pairs (rate in K/min, peak temperature in C).
KissingerFit kissinger(const std::vector<double> &rate_K_min, const std::vector<double> &peak_C);

// Finds each run's peaks (heating and cooling) and its main heating peak and rate.
void evaluate_compared(ComparedRun &r);

// The comparison as printed: a warning where the runs' programs differ (or are not recorded),
// each run's peaks, and the rate table and Kissinger fit of a rate series.
std::string render_comparison(const std::vector<ComparedRun> &runs);

}  // namespace zeb
