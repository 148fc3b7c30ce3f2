// The comparison of several runs and the Kissinger analysis of a heating-rate series.
#include "client/compare.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "client/run_metadata.h"

namespace zeb {

namespace {

const double kGasConstant = 8.314462618;  // J/(mol K)
const double kKelvin = 273.15;

std::string fmt(const char *f, double v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The set-point's slope over the rows between t0 and t1, K/min.
double setpoint_rate(const std::vector<Row> &rows, double t0, double t1) {
  double n = 0, mt = 0, my = 0;
  for (const Row &r : rows)
    if (r.t_s >= t0 && r.t_s <= t1) {
      n += 1;
      mt += r.t_s;
      my += r.setpoint;
    }
  if (n < 2) return NAN;
  mt /= n;
  my /= n;
  double stt = 0, sty = 0;
  for (const Row &r : rows)
    if (r.t_s >= t0 && r.t_s <= t1) {
      stt += (r.t_s - mt) * (r.t_s - mt);
      sty += (r.t_s - mt) * (r.setpoint - my);
    }
  return stt > 0 ? 60 * sty / stt : NAN;
}

}  // namespace

KissingerFit kissinger(const std::vector<double> &rate_K_min, const std::vector<double> &peak_C) {
  KissingerFit f;
  std::vector<double> x, y;
  for (size_t i = 0; i < rate_K_min.size() && i < peak_C.size(); ++i) {
    double tk = peak_C[i] + kKelvin;
    if (!(rate_K_min[i] > 0) || !(tk > 0)) continue;
    x.push_back(1.0 / tk);
    y.push_back(std::log(rate_K_min[i] / 60.0 / (tk * tk)));
  }
  f.points = (int)x.size();
  if (x.size() < 3) {
    f.reason = "fewer than three heating rates";
    return f;
  }
  double n = x.size(), mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i] / n, my += y[i] / n;
  double sxx = 0, sxy = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
    syy += (y[i] - my) * (y[i] - my);
  }
  if (!(sxx > 0) || !(syy > 0)) {
    f.reason = "the peak temperature does not move with the rate";
    return f;
  }
  double slope = sxy / sxx;
  f.Ea_kJ_mol = -slope * kGasConstant / 1000.0;
  f.r2 = sxy * sxy / (sxx * syy);
  f.ok = true;
  return f;
}

void evaluate_compared(ComparedRun &r) {
  PeakOptions o;
  o.heating_only = false;
  r.peaks = find_peaks(r.rows, o);
  r.main_peak = -1;
  for (size_t k = 0; k < r.peaks.peaks.size(); ++k) {
    const Peak &p = r.peaks.peaks[k];
    if (p.cooling) continue;
    if (r.main_peak < 0 || std::fabs(p.area_Ks) > std::fabs(r.peaks.peaks[r.main_peak].area_Ks))
      r.main_peak = (int)k;
  }
  if (r.main_peak >= 0) {
    const Peak &p = r.peaks.peaks[r.main_peak];
    r.rate_K_min = setpoint_rate(r.rows, p.start_t_s, p.end_t_s);
  }
}

std::string render_comparison(const std::vector<ComparedRun> &runs) {
  std::string s;
  // The programs: the same shape (the same entries but for the rates) makes a rate series.
  std::map<std::string, std::vector<size_t>> shapes;
  bool unknown = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    std::string sh = runs[i].meta.get(meta::kProgramShape);
    if (sh.empty())
      unknown = true;
    else
      shapes[sh].push_back(i);
  }
  bool same_program = !unknown && shapes.size() == 1;
  if (shapes.size() > 1) {
    s += "warning: these runs are of different programs (not only in their rates):\n";
    for (const auto &kv : shapes)
      for (size_t i : kv.second)
        s += "  " + runs[i].path + ": program " + runs[i].meta.get(meta::kProgram) + " (" +
             kv.first.substr(0, 12) + ")\n";
    s += "  their peaks are listed, but no rate series is made of them\n";
  } else if (unknown) {
    s += "note: not every file names its program (no metadata): the runs are taken as one "
         "program at their own rates\n";
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const ComparedRun &r = runs[i];
    s += "run " + std::to_string(i + 1) + ": " + r.path;
    std::string sample = r.meta.get(meta::kSample), mass = r.meta.get(meta::kMass);
    if (!sample.empty()) s += ", sample " + sample;
    if (!mass.empty()) s += ", " + mass + " mg";
    if (std::isfinite(r.rate_K_min)) s += fmt(", %.2f K/min at its main peak", r.rate_K_min);
    s += "\n" + render_peaks(r.peaks);
  }
  if (!(same_program || unknown)) return s;
  // The rate series: the main heating peak of each run.
  std::vector<size_t> with;
  for (size_t i = 0; i < runs.size(); ++i)
    if (runs[i].main_peak >= 0 && std::isfinite(runs[i].rate_K_min)) with.push_back(i);
  bool rates_differ = false;
  for (size_t i : with)
    if (std::fabs(runs[i].rate_K_min - runs[with[0]].rate_K_min) > 0.05 * runs[with[0]].rate_K_min)
      rates_differ = true;
  if (!rates_differ) return s + "the runs share one heating rate: no rate series\n";
  s += "heating-rate series (main heating peak of each run):\n"
       "  run  rate K/min  onset T1/C  peak T1/C  peak T2/C\n";
  std::vector<double> rate, tp;
  for (size_t i : with) {
    const Peak &p = runs[i].peaks.peaks[runs[i].main_peak];
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %3zu  %10.2f  %10s  %9.2f  %9.2f\n", i + 1,
                  runs[i].rate_K_min, p.onset_found ? fmt("%.2f", p.onset_T1).c_str() : "none",
                  p.peak_T1, p.peak_T2);
    s += buf;
    rate.push_back(runs[i].rate_K_min);
    tp.push_back(p.peak_T2);
  }
  KissingerFit k = kissinger(rate, tp);
  if (k.ok)
    s += fmt("Kissinger (ln(rate/Tp^2) against 1/Tp, Tp the peak's T2): activation energy %.1f "
             "kJ/mol, ",
             k.Ea_kJ_mol) +
         fmt("R^2 %.4f, ", k.r2) + std::to_string(k.points) + " rates\n";
  else
    s += "no Kissinger fit: " + k.reason + "\n";
  return s;
}

}  // namespace zeb
