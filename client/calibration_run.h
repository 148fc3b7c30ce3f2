// The temperature calibration as a procedure on a board: run each melting standard, take its
// onset on T1, fit tempslope and tempzero, and with the user's consent send and save the fit.
#pragma once

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "client/calibration_fit.h"
#include "client/peaks.h"
#include "client/program_file.h"
#include "client/sensitivity.h"
#include "client/session.h"

namespace zeb {

struct Standard {
  std::string name;
  double reference_C;
  double heat_J_g = std::numeric_limits<double>::quiet_NaN();  // heat of fusion; NaN: unknown
  double mass_mg = std::numeric_limits<double>::quiet_NaN();   // of the piece run; NaN: not told
};

// A comma-separated list (any order, each name once) into standards in rising order of melting
// point, so that a furnace still warm from one standard is below the start of the next. An entry
// is a name of the reference table (indium, tin, lead, zinc, aluminium), the user's own standard
// as NAME:ONSET_C:HEAT_J_G, or @FILE: a file of such standards, one "NAME ONSET_C HEAT_J_G" a
// line, '#' starting a comment.
// masses, when not empty, gives the standards' masses in mg: one for all, or one per standard in
// the order the list names them.
bool parse_standards(const std::string &list, std::vector<Standard> &out, std::string &err,
                     const std::string &masses = "");

// The heating program of one standard: to 25 C below its melting point at 20 K/min, a minute's
// hold for a quiet baseline, then 10 K/min to 25 C above it and the heater off.
Program standard_program(const Standard &s);

struct StandardRun {
  Standard standard;
  RunResult run;
  PeakAnalysis peaks;
  CalPoint point;  // measured_C: the onset on T1 under the calibration in force
};

// Runs the standard's program and takes its onset: that of the largest endothermic transition.
StandardRun measure_standard(Session &s, const Standard &st, const RunOptions &o);

struct CalibrationResult;

struct CalibrationHooks {
  // Before each standard's run: have it loaded (ask the user, or set up the simulated furnace);
  // false gives up and changes nothing.
  std::function<bool(const Standard &)> prepare;
  // Asked once a sound fit is there, with the runs and the fit (message still empty); false
  // changes nothing.
  std::function<bool(const CalibrationResult &)> consent;
};

enum class CalOutcome { Applied, Declined, Refused, Failed };

struct CalibrationResult {
  CalOutcome outcome = CalOutcome::Failed;
  double s0 = 1, z0 = 0;  // the calibration in force during the runs
  std::vector<StandardRun> runs;
  std::vector<CalPoint> points;
  CalFit fit;
  std::string message;  // what happened, for the user
};

// The whole procedure. The board's values change only with outcome Applied, after which
// GETPARAMS has shown the new values.
CalibrationResult run_calibration(Session &s, const std::vector<Standard> &standards,
                                  const CalibrationHooks &h, const RunOptions &o);

// Each standard's onset, the fit with its residuals, and what became of it.
std::string render_calibration(const CalibrationResult &c);

// The sensitivity calibration from the runs of a calibration: each standard's melting peak area
// against its mass and heat of fusion. False with the reason when a standard has no mass, no
// known heat of fusion, no finished run or no melting peak.
bool sensitivity_of(const CalibrationResult &c, Sensitivity &s, std::string &err);
// What the sensitivity file says of its making: the date and the standards' runs.
std::string sensitivity_comment(const CalibrationResult &c);

// The board's tempslope and tempzero as GETPARAMS reports them; false when the report is missing.
bool read_temp_calibration(Session &s, double &slope, double &zero);

}  // namespace zeb
