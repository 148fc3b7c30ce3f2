// The temperature calibration (tempslope, tempzero) fitted from the onsets of reference metals.
#include "client/calibration_fit.h"

#include <cmath>
#include <cstdio>

namespace zeb {

namespace {

CalFit refuse(CalFit f, double s0, double z0, const std::string &why) {
  f.ok = false;
  f.slope = s0;
  f.zero = z0;
  f.reason = why;
  return f;
}

std::string num(double v, const char *fmt = "%.4f") {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

}  // namespace

CalFit fit_calibration(const std::vector<CalPoint> &points, double s0, double z0,
                       const CalLimits &lim) {
  CalFit f;
  if (!(std::isfinite(s0) && s0 > 0 && std::isfinite(z0)))
    return refuse(f, s0, z0,
                  "the calibration in force (" + num(s0) + ", " + num(z0) +
                      ") cannot be taken off the onsets");
  if (points.empty()) return refuse(f, s0, z0, "no standard given");
  for (const CalPoint &p : points) {
    if (!p.found) return refuse(f, s0, z0, "no onset found for " + p.name);
    if (!std::isfinite(p.measured_C) || !std::isfinite(p.reference_C))
      return refuse(f, s0, z0, "the onset of " + p.name + " is not a number");
    f.raw_C.push_back((p.measured_C - z0) / s0);
  }

  const size_t n = points.size();
  double s = s0, z;
  if (n == 1) {
    z = points[0].reference_C - s0 * f.raw_C[0];
  } else {
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
      mx += f.raw_C[i];
      my += points[i].reference_C;
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
      sxx += (f.raw_C[i] - mx) * (f.raw_C[i] - mx);
      sxy += (f.raw_C[i] - mx) * (points[i].reference_C - my);
    }
    // Standards closer than a degree apart carry no slope.
    if (sxx < 1.0) return refuse(f, s0, z0, "the standards lie too close together for a slope");
    s = sxy / sxx;
    z = my - s * mx;
  }
  for (size_t i = 0; i < n; ++i) f.residuals.push_back(s * f.raw_C[i] + z - points[i].reference_C);
  f.slope = s;
  f.zero = z;

  if (!(s >= lim.min_slope && s <= lim.max_slope))
    return refuse(f, s0, z0,
                  "slope " + num(s) + " outside " + num(lim.min_slope, "%.2f") + ".." +
                      num(lim.max_slope, "%.2f"));
  if (!(z >= lim.min_zero))
    return refuse(f, s0, z0, "zero " + num(z) + " below " + num(lim.min_zero, "%.1f"));
  for (size_t i = 0; i < n; ++i) {
    if (!(std::fabs(f.residuals[i]) <= lim.max_residual_C))
      return refuse(f, s0, z0,
                    points[i].name + " misses the line by " + num(f.residuals[i], "%.2f") +
                        " C (limit " + num(lim.max_residual_C, "%.2f") + ")");
  }
  f.ok = true;
  return f;
}

std::string render_fit(const std::vector<CalPoint> &points, const CalFit &fit) {
  std::string s;
  if (fit.ok)
    s += "new calibration: TEMPSLOPE " + num(fit.slope, "%.6f") + "  TEMPZERO " +
         num(fit.zero, "%.6f") + "\n";
  else
    s += "fit refused, calibration unchanged (TEMPSLOPE " + num(fit.slope, "%.6f") + "  TEMPZERO " +
         num(fit.zero, "%.6f") + "): " + fit.reason + "\n";
  s += "  standard     reference/C  measured/C       raw/C  residual/C: before   after fit\n";
  char buf[192];
  for (size_t i = 0; i < points.size(); ++i) {
    const CalPoint &p = points[i];
    std::string meas = p.found ? num(p.measured_C, "%10.2f") : "      none";
    std::string raw = i < fit.raw_C.size() ? num(fit.raw_C[i], "%10.2f") : "         -";
    std::string before =
        p.found ? num(p.measured_C - p.reference_C, "%18.3f") : std::string(17, ' ') + "-";
    std::string res = i < fit.residuals.size() ? num(fit.residuals[i], "%10.3f") : "         -";
    std::snprintf(buf, sizeof buf, "  %-11s  %11.2f  %s  %s  %s  %s\n", p.name.c_str(),
                  p.reference_C, meas.c_str(), raw.c_str(), before.c_str(), res.c_str());
    s += buf;
  }
  return s;
}

}  // namespace zeb
