// Transitions in a run's dT signal: baseline, detection, extrapolated onset, peak and area.
//
// Each heating ramp (rows over which the set-point rises) is searched on its own, and so, on
// request, is each cooling ramp (rows over which it falls, and the cool-down wait after them). A
// straight baseline is fitted through the ramp again and again with the rows that stray from it
// left out; runs of rows whose smoothed dT leaves that line by more than the noise threshold are
// the transitions. Each transition then gets its own straight baseline through the quiet rows just
// before and after it, so a drifting baseline over a long ramp does not bias its area or onset.
#include "client/peaks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "src/protocol_defines.h"

namespace zeb {

namespace {

struct Line {
  double a = 0, b = 0;  // y = a + b * (t - t0)
  double t0 = 0;
  double at(double t) const { return a + b * (t - t0); }
};

// Least-squares line through (t, y) of the rows in idx; false with fewer than two distinct times.
bool fit_line(const std::vector<double> &t, const std::vector<double> &y,
              const std::vector<size_t> &idx, Line &out) {
  if (idx.size() < 2) return false;
  double t0 = 0;
  for (size_t i : idx) t0 += t[i];
  t0 /= idx.size();
  double sy = 0, stt = 0, sty = 0;
  for (size_t i : idx) {
    double dt = t[i] - t0;
    sy += y[i];
    stt += dt * dt;
    sty += dt * y[i];
  }
  if (stt <= 0) return false;
  out.t0 = t0;
  out.a = sy / idx.size();
  out.b = sty / stt;
  return true;
}

// Straight-line fit of y over rows lo..hi, evaluated at t[c]: smoothed value and local slope.
void local_fit(const std::vector<double> &t, const std::vector<double> &y, size_t lo, size_t hi,
               size_t c, double &value, double &slope) {
  std::vector<size_t> idx;
  for (size_t i = lo; i <= hi; ++i) idx.push_back(i);
  Line l;
  if (fit_line(t, y, idx, l)) {
    value = l.at(t[c]);
    slope = l.b;
  } else {
    value = y[c];
    slope = 0;
  }
}

// Rows within half_s of row c, at least one neighbour each side where the range allows.
void window(const std::vector<double> &t, size_t first, size_t last, size_t c, double half_s,
            size_t &lo, size_t &hi) {
  lo = c;
  hi = c;
  while (lo > first && t[c] - t[lo - 1] <= half_s) --lo;
  while (hi < last && t[hi + 1] - t[c] <= half_s) ++hi;
  if (lo == c && lo > first) --lo;
  if (hi == c && hi < last) ++hi;
}

// window() for row c when lo and hi hold the window of an earlier row (or start at c's ramp
// position): both only move forward, so a pass over a ramp takes linear time.
void window_from(const std::vector<double> &t, size_t first, size_t last, size_t c, double half_s,
                 size_t &lo, size_t &hi) {
  lo = std::max(std::min(lo, c), first);
  while (lo < c && t[c] - t[lo] > half_s) ++lo;
  if (hi < c) hi = c;
  while (hi < last && t[hi + 1] - t[c] <= half_s) ++hi;
  if (lo == c && lo > first) --lo;
  if (hi == c && hi < last) ++hi;
}

// local_fit over a window that only moves forward, as the windows of successive rows do: rows
// enter on the right and leave on the left, kept as running means and co-moments (Welford's
// updates), so a pass costs one step per row however many rows a window holds. Times are strictly
// increasing within a ramp.
class SlidingFit {
 public:
  SlidingFit(const std::vector<double> &t, const std::vector<double> &y) : t_(t), y_(y) {}

  // The fit over rows lo..hi, evaluated at t[c]; lo and hi never below those of the last call.
  void fit(size_t lo, size_t hi, size_t c, double &value, double &slope) {
    if (n_ == 0) lo_ = end_ = lo;
    while (end_ <= hi) add(end_++);
    while (lo_ < lo) remove(lo_++);
    if (n_ < 2 || !(t_[end_ - 1] > t_[lo_]) || !(cxx_ > 0)) {
      value = y_[c];
      slope = 0;
      return;
    }
    slope = cxy_ / cxx_;
    value = my_ + slope * (t_[c] - mt_);
  }

 private:
  const std::vector<double> &t_, &y_;
  size_t lo_ = 0, end_ = 0;
  double n_ = 0, mt_ = 0, my_ = 0, cxx_ = 0, cxy_ = 0;

  void add(size_t i) {
    n_ += 1;
    double dt = t_[i] - mt_;
    mt_ += dt / n_;
    my_ += (y_[i] - my_) / n_;
    cxx_ += dt * (t_[i] - mt_);
    cxy_ += dt * (y_[i] - my_);
  }
  void remove(size_t i) {
    n_ -= 1;
    if (n_ == 0) {
      mt_ = my_ = cxx_ = cxy_ = 0;
      return;
    }
    double dt = t_[i] - mt_;
    mt_ -= dt / n_;
    my_ -= (y_[i] - my_) / n_;
    cxx_ -= dt * (t_[i] - mt_);
    cxy_ -= dt * (y_[i] - my_);
  }
};

// Cubic least-squares fit of y over rows lo..hi, evaluated at t[c]: value and slope. Falls back
// to a straight line when the window has too few rows for a cubic.
void cubic_fit(const std::vector<double> &t, const std::vector<double> &y, size_t lo, size_t hi,
               size_t c, double &value, double &slope) {
  if (hi - lo + 1 < 7) {
    local_fit(t, y, lo, hi, c, value, slope);
    return;
  }
  double scale = std::max(t[hi] - t[c], t[c] - t[lo]);
  double m[4][5] = {};
  for (size_t i = lo; i <= hi; ++i) {
    double x = (t[i] - t[c]) / scale, p[4] = {1, x, x * x, x * x * x};
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k) m[r][k] += p[r] * p[k];
      m[r][4] += p[r] * y[i];
    }
  }
  for (int k = 0; k < 4; ++k) {  // Gauss-Jordan with partial pivoting
    int piv = k;
    for (int r = k + 1; r < 4; ++r)
      if (std::fabs(m[r][k]) > std::fabs(m[piv][k])) piv = r;
    if (m[piv][k] == 0) {
      local_fit(t, y, lo, hi, c, value, slope);
      return;
    }
    for (int j = 0; j < 5; ++j) std::swap(m[k][j], m[piv][j]);
    for (int r = 0; r < 4; ++r) {
      if (r == k) continue;
      double f = m[r][k] / m[k][k];
      for (int j = k; j < 5; ++j) m[r][j] -= f * m[k][j];
    }
  }
  value = m[0][4] / m[0][0];
  slope = m[1][4] / m[1][1] / scale;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  size_t m = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + m, v.end());
  return v[m];
}

// Standard deviation of white noise on y, from the median absolute deviation of the row-to-row
// differences, which a smooth peak or a sloping baseline hardly moves.
double noise_of(const std::vector<double> &y, size_t first, size_t last) {
  std::vector<double> d;
  for (size_t i = first; i < last; ++i) d.push_back(y[i + 1] - y[i]);
  double m = median(d);
  for (double &x : d) x = std::fabs(x - m);
  return 1.4826 * median(d) / std::sqrt(2.0);
}

// T1 at time ts by linear interpolation between rows, extrapolated from the end pairs.
double T1_at(const std::vector<Row> &r, size_t first, size_t last, double ts) {
  size_t i = first;
  while (i + 1 < last && r[i + 1].t_s < ts) ++i;
  const Row &p = r[i], &q = r[i + 1];
  if (q.t_s == p.t_s) return p.T1;
  return p.T1 + (q.T1 - p.T1) * (ts - p.t_s) / (q.t_s - p.t_s);
}

struct Region {
  size_t a, b;  // first and last row
  int sign;
};

// The baseline under a transition over rows a..b of a ramp, as values per row of first..last.
// before and after are the straight lines of the quiet stretches on either side (the same line
// when only one side is known).
std::vector<double> sigmoid_baseline(const std::vector<double> &t, const std::vector<double> &y,
                                     size_t first, size_t last, size_t a, size_t b,
                                     const Line &before, const Line &after) {
  std::vector<double> bl(y.size(), 0.0);
  for (size_t i = first; i <= last; ++i) bl[i] = i <= a ? before.at(t[i]) : after.at(t[i]);
  // The share of the peak passed at each row decides how far the baseline has gone from the line
  // before to the line after; that share depends on the baseline, so a few rounds settle it.
  for (int iter = 0; iter < 6; ++iter) {
    std::vector<double> cum(y.size(), 0.0);
    double total = 0;
    // Signed, so that the noise on the long flat stretches within the limits cancels out.
    for (size_t i = a; i < b; ++i) {
      total += 0.5 * ((y[i] - bl[i]) + (y[i + 1] - bl[i + 1])) * (t[i + 1] - t[i]);
      cum[i + 1] = total;
    }
    if (!(std::fabs(total) > 0)) break;
    for (size_t i = a; i <= b; ++i) {
      double f = std::min(1.0, std::max(0.0, cum[i] / total));
      bl[i] = (1 - f) * before.at(t[i]) + f * after.at(t[i]);
    }
  }
  return bl;
}

// The transition over rows r.a..r.b with baseline bl: its area, extremum and extrapolated onset.
void evaluate_region(const std::vector<Row> &rows, const std::vector<double> &t,
                     const std::vector<double> &y, const std::vector<double> &sm, size_t first,
                     size_t last, const Region &r, const std::vector<double> &bl,
                     const PeakOptions &opt, Peak &p) {
  const size_t n = rows.size();
  p.endothermic = r.sign < 0;
  p.start_t_s = t[r.a];
  p.end_t_s = t[r.b];
  std::vector<double> dev(n), dsm(n);
  for (size_t i = first; i <= last; ++i) {
    dev[i] = y[i] - bl[i];
    dsm[i] = sm[i] - bl[i];
  }
  for (size_t i = r.a; i < r.b; ++i) p.area_Ks += 0.5 * (dev[i] + dev[i + 1]) * (t[i + 1] - t[i]);

  size_t ext = r.a;
  for (size_t i = r.a; i <= r.b; ++i)
    if (r.sign * dsm[i] > r.sign * dsm[ext]) ext = i;
  p.peak_t_s = t[ext];
  p.peak_T1 = rows[ext].T1;
  p.peak_T2 = rows[ext].T2;
  p.height_K = dsm[ext];
  p.baseline_at_peak = bl[ext];
  size_t s0 = ext > first ? ext - 1 : ext, s1 = ext < last ? ext + 1 : ext;
  p.baseline_slope_K_s = t[s1] > t[s0] ? (bl[s1] - bl[s0]) / (t[s1] - t[s0]) : 0.0;

  // Tangent at the steepest point of the leading flank. Straight-line fits over a part of the
  // flank give the slope along it; the steepest point is taken as the middle of the stretch
  // where that slope is within 20 % of its largest value, which is the inflection of a rounded
  // peak and the middle of a straight flank, and which, unlike the single steepest fit, does not
  // follow the noise. The tangent there comes from a cubic fit over the same width, which does
  // not flatten the slope at a rounded inflection as a straight fit that wide would.
  double half = std::max(opt.smooth_s, opt.tangent_frac * (t[ext] - t[r.a])) / 2;
  std::vector<double> sl(n, 0);
  double steepest = 0;
  size_t best = r.a;
  SlidingFit fit(t, dev);
  // The first window may reach back before the transition: found by bisection, then exactly.
  size_t wlo = std::lower_bound(t.begin() + first, t.begin() + r.a, t[r.a] - half) - t.begin();
  while (wlo > first && t[r.a] - t[wlo - 1] <= half) --wlo;
  size_t whi = r.a;
  for (size_t i = r.a; i <= ext; ++i) {
    double v;
    window_from(t, first, last, i, half, wlo, whi);
    fit.fit(wlo, whi, i, v, sl[i]);
    if (r.sign * sl[i] > steepest) {
      steepest = r.sign * sl[i];
      best = i;
    }
  }
  if (steepest > 0) {
    size_t lo = best, hi = best;
    while (lo > r.a && r.sign * sl[lo - 1] >= 0.8 * steepest) --lo;
    while (hi < ext && r.sign * sl[hi + 1] >= 0.8 * steepest) ++hi;
    size_t c = lo;
    while (c < hi && t[c] < 0.5 * (t[lo] + t[hi])) ++c;
    double value, slope;
    window(t, first, last, c, half, lo, hi);
    cubic_fit(t, dev, lo, hi, c, value, slope);
    if (r.sign * slope > 0) {
      p.onset_found = true;
      p.onset_t_s = t[c] - value / slope;
      p.onset_T1 = T1_at(rows, first, last, p.onset_t_s);
    }
  }
}

// The straight line of y over the rows of t within [t0, t1]; false with fewer than three.
bool line_over(const std::vector<double> &t, const std::vector<double> &y, size_t first,
               size_t last, double t0, double t1, Line &out) {
  std::vector<size_t> idx;
  for (size_t i = first; i <= last; ++i)
    if (t[i] >= t0 && t[i] <= t1) idx.push_back(i);
  return idx.size() >= 3 && fit_line(t, y, idx, out);
}

// One transition between the user's limits on T1: the rows of the ramp whose T1 lies within
// them, with a baseline from the limits.
void evaluate_limits(const std::vector<Row> &rows, const std::vector<double> &t,
                     const std::vector<double> &y, const std::vector<double> &sm, size_t first,
                     size_t last, const PeakOptions &opt, PeakAnalysis &out) {
  double lo_C = std::min(opt.from_C, opt.to_C), hi_C = std::max(opt.from_C, opt.to_C);
  size_t a = last + 1, b = first;
  for (size_t i = first; i <= last; ++i)
    if (rows[i].T1 >= lo_C && rows[i].T1 <= hi_C) {
      a = std::min(a, i);
      b = std::max(b, i);
    }
  if (a > last || b < a + 3) return;
  // The baseline's ends: the smoothed dT at the limits, or the lines through the stretches just
  // outside them for a sigmoidal baseline.
  Line before, after;
  double ta = t[a], tb = t[b];
  if (opt.baseline == BaselineKind::Sigmoid) {
    // Through the stretch either side of each limit: a line through one side alone is too
    // short to carry its slope across the peak.
    if (!line_over(t, y, first, last, ta - opt.quiet_s, ta + opt.quiet_s, before))
      before = {sm[a], 0, ta};
    if (!line_over(t, y, first, last, tb - opt.quiet_s, tb + opt.quiet_s, after))
      after = {sm[b], 0, tb};
  } else {
    double slope = (sm[b] - sm[a]) / (tb - ta);
    before = after = {sm[a], slope, ta};
  }
  std::vector<double> bl(y.size(), 0.0);
  if (opt.baseline == BaselineKind::Sigmoid)
    bl = sigmoid_baseline(t, y, first, last, a, b, before, after);
  else
    for (size_t i = first; i <= last; ++i) bl[i] = before.at(t[i]);
  // The direction is that of the larger excursion from the baseline.
  double hi = 0, low = 0;
  for (size_t i = a; i <= b; ++i) {
    hi = std::max(hi, sm[i] - bl[i]);
    low = std::min(low, sm[i] - bl[i]);
  }
  Region r{a, b, hi > -low ? 1 : -1};
  Peak p;
  p.baseline = opt.baseline == BaselineKind::Sigmoid ? BaselineKind::Sigmoid : BaselineKind::Linear;
  evaluate_region(rows, t, y, sm, first, last, r, bl, opt, p);
  out.peaks.push_back(p);
}

void analyse_ramp(const std::vector<Row> &rows, size_t first, size_t last, const PeakOptions &opt,
                  PeakAnalysis &out) {
  const size_t n = rows.size();
  std::vector<double> t(n), y(n);
  for (size_t i = first; i <= last; ++i) {
    t[i] = rows[i].t_s;
    y[i] = rows[i].dT;
  }
  const double sigma = noise_of(y, first, last);
  out.noise_K = std::max(out.noise_K, sigma);
  const double thr = opt.threshold_K > 0
                         ? opt.threshold_K
                         : std::max(opt.threshold_sigma * sigma, opt.min_threshold_K);

  std::vector<double> sm(n);
  {
    SlidingFit fit(t, y);
    size_t lo = first, hi = first;
    for (size_t i = first; i <= last; ++i) {
      double slope;
      window_from(t, first, last, i, opt.smooth_s / 2, lo, hi);
      fit.fit(lo, hi, i, sm[i], slope);
    }
  }
  if (std::isfinite(opt.from_C) && std::isfinite(opt.to_C)) {
    evaluate_limits(rows, t, y, sm, first, last, opt, out);
    return;
  }

  // Global baseline: refit without the rows beyond the threshold until the set settles. It starts
  // from the half of the rows nearest the median of dT, which a peak does not reach: a first line
  // through every row is pulled towards a large peak, and on a short, quiet ramp it passes so far
  // from the quiet rows that the refits settle on a wrong line, or find no row left to fit.
  std::vector<char> out_row(n, 0);
  {
    std::vector<double> dev, v(sm.begin() + first, sm.begin() + last + 1);
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    const double median = v[v.size() / 2];
    for (size_t i = first; i <= last; ++i) dev.push_back(std::fabs(sm[i] - median));
    v = dev;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    const double half = v[v.size() / 2];
    for (size_t i = first; i <= last; ++i) out_row[i] = dev[i - first] > half;
  }
  Line base;
  for (int iter = 0; iter < 8; ++iter) {
    std::vector<size_t> idx;
    for (size_t i = first; i <= last; ++i)
      if (!out_row[i]) idx.push_back(i);
    if (!fit_line(t, y, idx, base)) return;
    bool changed = false;
    for (size_t i = first; i <= last; ++i) {
      char o = std::fabs(sm[i] - base.at(t[i])) > thr;
      changed |= o != out_row[i];
      out_row[i] = o;
    }
    if (!changed) break;
  }

  // Runs beyond the threshold, widened to where the deviation sinks into the noise.
  std::vector<Region> regs;
  for (size_t i = first; i <= last;) {
    double d = sm[i] - base.at(t[i]);
    if (std::fabs(d) <= thr) {
      ++i;
      continue;
    }
    int sign = d > 0 ? 1 : -1;
    size_t j = i;
    while (j < last && sign * (sm[j + 1] - base.at(t[j + 1])) > thr) ++j;
    if (t[j] - t[i] >= opt.min_duration_s) {
      size_t a = i, b = j;
      while (a > first && sign * (sm[a - 1] - base.at(t[a - 1])) > sigma) --a;
      while (b < last && sign * (sm[b + 1] - base.at(t[b + 1])) > sigma) ++b;
      // Off the baseline from the ramp's first row on: the furnace and the sample settling into
      // the new rate (larger the larger the sample), not a transition, which rises from a quiet
      // stretch.
      if (a == first) {
        i = j + 1;
        continue;
      }
      if (!regs.empty() && a <= regs.back().b) {
        if (regs.back().sign == sign) {
          regs.back().b = std::max(regs.back().b, b);
        } else if (b > regs.back().b) {
          regs.push_back({regs.back().b + 1, b, sign});
        }
      } else {
        regs.push_back({a, b, sign});
      }
    }
    i = j + 1;
  }

  const double margin = opt.smooth_s;
  auto in_any_region = [&](size_t i) {
    for (const Region &r : regs)
      if (t[i] >= t[r.a] - margin && t[i] <= t[r.b] + margin) return true;
    return false;
  };

  for (const Region &r : regs) {
    // Local baseline through the quiet rows on both sides; one side alone when the transition
    // touches the end of the ramp; the ramp's baseline when neither side is quiet.
    std::vector<size_t> before, after;
    for (size_t i = first; i <= last; ++i) {
      if (in_any_region(i)) continue;
      if (t[i] < t[r.a] && t[i] >= t[r.a] - margin - opt.quiet_s) before.push_back(i);
      if (t[i] > t[r.b] && t[i] <= t[r.b] + margin + opt.quiet_s) after.push_back(i);
    }
    Peak p;
    std::vector<double> bl(n, 0.0);
    if (opt.baseline == BaselineKind::Sigmoid) {
      // Each side its own line; a side without quiet rows takes the other's.
      Line lb = base, la = base;
      bool hb = before.size() >= 3 && fit_line(t, y, before, lb);
      bool ha = after.size() >= 3 && fit_line(t, y, after, la);
      if (hb && !ha) la = lb;
      if (ha && !hb) lb = la;
      bl = sigmoid_baseline(t, y, first, last, r.a, r.b, lb, la);
      p.baseline = BaselineKind::Sigmoid;
    } else {
      std::vector<size_t> quiet;
      if (before.size() >= 3) quiet = before;
      if (after.size() >= 3) quiet.insert(quiet.end(), after.begin(), after.end());
      Line lb = base;
      if (quiet.size() >= 3) fit_line(t, y, quiet, lb);
      for (size_t i = first; i <= last; ++i) bl[i] = lb.at(t[i]);
    }
    evaluate_region(rows, t, y, sm, first, last, r, bl, opt, p);
    out.peaks.push_back(p);
  }
}

// Undercooling, taken the usual way as the melting onset minus the freezing onset (both
// extrapolated): the melting peak nearest in onset stands for the substance that froze.
void pair_freezing_with_melting(PeakAnalysis &a, const PeakOptions &opt) {
  for (Peak &f : a.peaks) {
    if (!f.cooling || f.endothermic || !f.onset_found) continue;
    for (size_t k = 0; k < a.peaks.size(); ++k) {
      const Peak &m = a.peaks[k];
      if (m.cooling || !m.endothermic || !m.onset_found) continue;
      double d = m.onset_T1 - f.onset_T1;
      if (!(std::fabs(d) <= opt.pair_within_K)) continue;
      if (f.undercooling_found && std::fabs(d) >= std::fabs(f.undercooling_K)) continue;
      f.undercooling_found = true;
      f.undercooling_K = d;
      f.melting_peak = (int)k;
    }
  }
}

}  // namespace

const char *to_string(BaselineKind b) {
  switch (b) {
    case BaselineKind::Auto:
      return "auto";
    case BaselineKind::Linear:
      return "linear";
    case BaselineKind::Sigmoid:
      return "sigmoid";
  }
  return "?";
}

PeakAnalysis find_peaks(const std::vector<Row> &rows, const PeakOptions &opt) {
  PeakAnalysis out;
  const size_t n = rows.size();
  if (n < 2) return out;
  // Ramp direction per row from the set-point's movement.
  std::vector<int> dir(n, 0);
  double last_move_t = -1e300;
  int last_dir = 0;
  for (size_t i = 1; i < n; ++i) {
    double dsp = rows[i].setpoint - rows[i - 1].setpoint;
    if (!(rows[i].t_s > rows[i - 1].t_s)) {
      last_dir = 0;  // time went back: a restart, the ramp is broken
    } else if (dsp != 0 || rows[i].code == CMD_COOL) {  // the cool-down wait cools on
      last_dir = dsp > 0 ? 1 : -1;
      last_move_t = rows[i].t_s;
    } else if (rows[i].t_s - last_move_t > opt.ramp_continue_s) {
      last_dir = 0;
    }
    dir[i] = last_dir;
  }
  dir[0] = dir[1];
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j + 1 < n && dir[j + 1] == dir[i] && rows[j + 1].t_s > rows[j].t_s) ++j;
    bool wanted = dir[i] > 0 || (dir[i] < 0 && !opt.heating_only);
    if (wanted && j >= i + 9) {
      ++out.ramps;
      // The ramp on its own, so that its work and scratch space go with its length alone.
      std::vector<Row> ramp(rows.begin() + i, rows.begin() + j + 1);
      size_t before = out.peaks.size();
      analyse_ramp(ramp, 0, ramp.size() - 1, opt, out);
      for (size_t k = before; k < out.peaks.size(); ++k) out.peaks[k].cooling = dir[i] < 0;
    }
    i = j + 1;
  }
  pair_freezing_with_melting(out, opt);
  return out;
}

std::string render_peaks(const PeakAnalysis &a) {
  std::string s;
  char buf[240];
  std::snprintf(buf, sizeof buf, "%d ramp(s) analysed, dT noise %.4f K, %zu transition(s)\n",
                a.ramps, a.noise_K, a.peaks.size());
  s += buf;
  if (a.peaks.empty()) return s;
  bool heats = false;
  for (const Peak &p : a.peaks) heats = heats || std::isfinite(p.heat_J_g);
  s += "  #  kind         ramp  onset T1/C  peak T2/C  height/K   area/K*s   from/s     to/s"
       "  undercool/K";
  s += heats ? "  heat J/g\n" : "\n";
  int k = 0;
  for (const Peak &p : a.peaks) {
    char onset[32], under[32];
    if (p.onset_found)
      std::snprintf(onset, sizeof onset, "%10.2f", p.onset_T1);
    else
      std::snprintf(onset, sizeof onset, "%10s", "none");
    if (p.undercooling_found)
      std::snprintf(under, sizeof under, "%11.2f", p.undercooling_K);
    else
      std::snprintf(under, sizeof under, "%11s", "-");
    std::snprintf(buf, sizeof buf, "%3d  %-11s  %-4s  %s  %9.2f  %8.3f  %9.2f  %7.1f  %7.1f  %s",
                  ++k, p.endothermic ? "endothermic" : "exothermic", p.cooling ? "cool" : "heat",
                  onset, p.peak_T2, p.height_K, p.area_Ks, p.start_t_s, p.end_t_s, under);
    s += buf;
    if (heats) {
      if (std::isfinite(p.heat_J_g))
        std::snprintf(buf, sizeof buf, "  %8.2f\n", p.heat_J_g);
      else
        std::snprintf(buf, sizeof buf, "  %8s\n", "-");
      s += buf;
    } else {
      s += "\n";
    }
  }
  s += "  (onset: extrapolated, on the sample's T1; peak: the furnace's T2 at the extremum of dT; "
       "dT in K, positive: exothermic)\n";
  return s;
}

}  // namespace zeb
