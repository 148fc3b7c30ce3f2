// The temperature calibration (tempslope, tempzero) fitted from the onsets of reference metals.
#pragma once

#include <string>
#include <vector>

namespace zeb {

// Melting points of the reference metals, degrees C.
const double kIndiumC = 156.6;
const double kTinC = 231.9;
const double kZincC = 419.5;

struct CalPoint {
  std::string name;    // "indium", for the report
  double reference_C;  // the known melting point
  bool found;          // false when the run showed no onset for this standard
  double measured_C;   // the onset as the board reported it, under the calibration in force
};

// When a fit is refused. The board itself only keeps tempslope >= 0.8 and tempzero >= -50; a slope
// beyond 1.25 means a thermocouple or set-up fault rather than a calibration to apply. A straight
// line cannot take out the curvature of the firmware's thermocouple polynomial against type K,
// which leaves up to about 0.65 K on indium, tin and zinc; a standard that misses the line by
// more than a degree means a bad onset.
struct CalLimits {
  double min_slope = 0.8;
  double max_slope = 1.25;
  double min_zero = -50.0;
  double max_residual_C = 1.0;
};

struct CalFit {
  bool ok = false;
  double slope = 0, zero = 0;     // the new tempslope and tempzero (the old ones when refused)
  std::vector<double> raw_C;      // each onset with the calibration taken off
  std::vector<double> residuals;  // fitted minus reference, per standard, degrees C
  std::string reason;             // why the fit was refused; empty when ok
};

// The calibration that maps the raw onsets onto the references. The onsets were measured with
// tempslope s0 and tempzero z0 in force: raw = (measured - z0) / s0. One standard moves the offset
// only (slope s0), two or more give a least-squares line. A refused fit keeps (s0, z0).
CalFit fit_calibration(const std::vector<CalPoint> &points, double s0, double z0,
                       const CalLimits &lim = CalLimits());

// The fit as text: the new values (or the refusal), then one line per standard with its residual
// before the fit (the onset under the calibration in force, minus the reference) and after it.
std::string render_fit(const std::vector<CalPoint> &points, const CalFit &fit);

}  // namespace zeb
