// The peak table and the run report of a run: printed, written beside its CSV, marked on its plot.
#include "client/analysis_output.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "client/svg_plot.h"
#include "client/text.h"

namespace zeb {

namespace {

std::string num(double v, const char *f = "%.4f") {
  if (!std::isfinite(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Onsets are found to about a tenth of a kelvin: a smaller difference between freezing and
// melting is no undercooling.
const double kUndercoolNoiseK = 0.1;

std::string stem(const std::string &csv_path) {
  const std::string ext = ".csv";
  if (csv_path.size() > ext.size() &&
      csv_path.compare(csv_path.size() - ext.size(), ext.size(), ext) == 0)
    return csv_path.substr(0, csv_path.size() - ext.size());
  return csv_path;
}

double baseline_at(const Peak &p, double t) {
  return p.baseline_at_peak + p.baseline_slope_K_s * (t - p.peak_t_s);
}

std::vector<PlotMark> marks_of(const PeakAnalysis &a) {
  std::vector<PlotMark> m;
  int k = 0;
  for (const Peak &p : a.peaks) {
    std::string n = "#" + std::to_string(++k) + (p.cooling ? " cooling" : "");
    if (p.onset_found)
      m.push_back(
          {p.onset_T1, baseline_at(p, p.onset_t_s), true, n + " onset " + num(p.onset_T1, "%.2f")});
    m.push_back(
        {p.peak_T1, p.baseline_at_peak + p.height_K, false, n + " peak " + num(p.peak_T1, "%.2f")});
  }
  return m;
}

bool write_file(const std::string &path, const std::string &text, std::string &err) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // The close flushes: a full disk shows there.
  f.close();
  if (f) return true;
  err = quoted_path(path) + ": cannot write";
  return false;
}

}  // namespace

// Whether path can be written, without leaving a file behind: an existing file must be writable,
// a new one needs a writable folder.
bool writable(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
  std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(dir.c_str(), W_OK | X_OK) == 0;
}

ReportInputs report_inputs(const RunResult &res, const Program &p) {
  ReportInputs in;
  for (const Command &c : p.segments) in.program.push_back({c.code, c.arg});
  switch (res.end) {
    case RunEnd::Finished:
      break;
    case RunEnd::MaxTime:
      in.has_session_end = true;
      in.session_end = RunEndReason::TimeLimit;
      break;
    case RunEnd::Interrupted:
      in.has_session_end = true;
      in.session_end = RunEndReason::UserStop;
      break;
    case RunEnd::NoAnswer:
      in.has_session_end = true;
      in.session_end = RunEndReason::LinkLost;
      break;
  }
  in.session_end_t_s = res.end_t_s;
  return in;
}

RunAnalysis analyse_rows(const std::vector<Row> &rows, const ReportInputs &in,
                         const EvalSettings &e) {
  RunAnalysis a;
  a.settings = e;
  a.peaks = find_peaks(rows, e.peaks);
  if (e.has_sensitivity) apply_heats(a.peaks, e.mass_mg, e.sensitivity);
  a.report = make_report(rows, in);
  return a;
}

std::string run_summary(const RunResult &res, const RunReport &report) {
  std::string s = std::string("run ") + to_string(res.end) + " after " +
                  num(res.board_duration_s, "%.1f") + " s";
  if (std::fabs(res.board_duration_s - res.duration_s) > 0.05 + 0.01 * res.duration_s)
    s += " (" + num(res.duration_s, "%.1f") + " s on the host's clock)";
  s += ", " + std::to_string(res.rows.size()) + " records";
  if (!report.not_followed.empty()) s += ", but " + not_followed_text(report);
  return s;
}

std::string render_analysis(const RunAnalysis &a) {
  std::string s;
  for (const auto &kv : a.settings.meta.items()) s += kv.first + ": " + kv.second + "\n";
  const PeakOptions &o = a.settings.peaks;
  if (std::isfinite(o.from_C) && std::isfinite(o.to_C))
    s += "evaluated from " + num(o.from_C, "%.2f") + " C to " + num(o.to_C, "%.2f") +
         " C on T1, baseline " +
         to_string(o.baseline == BaselineKind::Auto ? BaselineKind::Linear : o.baseline) + "\n";
  else if (o.baseline != BaselineKind::Auto)
    s += std::string("baseline: ") + to_string(o.baseline) + "\n";
  if (o.threshold_K > 0) s += "detection threshold: " + num(o.threshold_K, "%.4g") + " K\n";
  if (!a.settings.blank.empty()) s += "blank subtracted: " + a.settings.blank + "\n";
  if (a.settings.has_sensitivity && a.settings.mass_mg > 0)
    s += "heats from a sample mass of " + num(a.settings.mass_mg, "%.4g") +
         " mg and the sensitivity at each peak's T1\n";
  else if (a.settings.has_sensitivity)
    s += "no sample mass known: no heats in J/g (give --mass MG)\n";
  s += "peaks: " + render_peaks(a.peaks);
  int k = 0;
  for (const Peak &p : a.peaks.peaks) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  #%d baseline %.4f K at the peak, slope %.3g K/s\n", ++k,
                  p.baseline_at_peak, p.baseline_slope_K_s);
    s += buf;
    if (std::isfinite(p.heat_J_g)) {
      std::snprintf(buf, sizeof buf, "  #%d heat %.2f J/g (%s), sensitivity %.4g K*s/J at %.2f C\n",
                    k, std::fabs(p.heat_J_g), p.heat_J_g > 0 ? "taken up" : "given off",
                    p.sensitivity_Ks_J, p.peak_T1);
      s += buf;
    }
    if (p.undercooling_found && std::fabs(p.undercooling_K) < kUndercoolNoiseK) {
      const Peak &m = a.peaks.peaks[p.melting_peak];
      std::snprintf(buf, sizeof buf,
                    "  #%d freezes on cooling with onset %.2f C, at the melting onset %.2f C of "
                    "#%d within the noise (no undercooling)\n",
                    k, p.onset_T1, m.onset_T1, p.melting_peak + 1);
      s += buf;
    } else if (p.undercooling_found) {
      const Peak &m = a.peaks.peaks[p.melting_peak];
      std::snprintf(buf, sizeof buf,
                    "  #%d freezes on cooling with onset %.2f C, %.2f K below the melting onset "
                    "%.2f C of #%d (undercooling)\n",
                    k, p.onset_T1, p.undercooling_K, m.onset_T1, p.melting_peak + 1);
      s += buf;
    } else if (p.cooling && !p.endothermic) {
      std::snprintf(buf, sizeof buf,
                    "  #%d exothermic on cooling, no melting peak to measure its undercooling "
                    "against\n",
                    k);
      s += buf;
    }
  }
  return s + render_report(a.report);
}

std::string peaks_path_for(const std::string &csv_path) { return stem(csv_path) + ".peaks.csv"; }
std::string report_path_for(const std::string &csv_path) { return stem(csv_path) + ".report.txt"; }

std::string peaks_csv(const PeakAnalysis &a) {
  std::string s =
      "peak,direction,onset_t_s,onset_T1_C,peak_t_s,peak_T1_C,height_K,area_K_s,start_t_s,"
      "end_t_s,baseline_at_peak_K,baseline_slope_K_s,ramp,undercooling_K,melting_peak,peak_T2_C,"
      "baseline,heat_J_g,sensitivity_K_s_per_J\n";
  int k = 0;
  for (const Peak &p : a.peaks) {
    s += std::to_string(++k) + (p.endothermic ? ",endothermic," : ",exothermic,") +
         (p.onset_found ? num(p.onset_t_s, "%.3f") : "") + "," +
         (p.onset_found ? num(p.onset_T1) : "") + "," + num(p.peak_t_s, "%.3f") + "," +
         num(p.peak_T1) + "," + num(p.height_K) + "," + num(p.area_Ks) + "," +
         num(p.start_t_s, "%.3f") + "," + num(p.end_t_s, "%.3f") + "," + num(p.baseline_at_peak) +
         "," + num(p.baseline_slope_K_s, "%.6g") + (p.cooling ? ",cooling," : ",heating,") +
         (p.undercooling_found ? num(p.undercooling_K) + "," + std::to_string(p.melting_peak + 1)
                               : ",") +
         "," + num(p.peak_T2) + "," + to_string(p.baseline) + "," + num(p.heat_J_g, "%.3f") + "," +
         num(p.sensitivity_Ks_J, "%.5g") + "\n";
  }
  return s;
}

bool write_analysis(const std::vector<Row> &rows, const RunAnalysis &a, const RunFiles &f,
                    std::string &err) {
  bool ok = true;
  if (!f.plot_path.empty())
    ok &= write_file(f.plot_path, svg_plot(rows, f.title, marks_of(a.peaks)), err);
  if (!f.csv_path.empty()) {
    ok &= write_file(peaks_path_for(f.csv_path), peaks_csv(a.peaks), err);
    ok &= write_file(report_path_for(f.csv_path), render_analysis(a), err);
  }
  return ok;
}

bool run_and_analyse(Session &s, const Program &p, const RunOptions &o, const RunFiles &f,
                     RunResult &res, RunAnalysis &a, std::string &err, const EvalSettings &e) {
  if (!check_outputs({}, output_paths(f), err)) return false;
  // A run of hours must not end in a file that cannot be written; nothing is created before the
  // run has started.
  for (const std::string &path : output_paths(f))
    if (!writable(path)) {
      err = quoted_path(path) + ": cannot write";
      return false;
    }
  RunFiles without_plot = f;
  without_plot.plot_path.clear();
  bool csv_existed = !f.csv_path.empty() && access(f.csv_path.c_str(), F_OK) == 0;
  if (!run_to_files(s, p, o, without_plot, res, err)) return false;
  // A board that never took the program leaves no result: the CSV holding only its header goes
  // (when this run made it), and no report or plot is written.
  if (res.end == RunEnd::NoAnswer && res.rows.empty()) {
    if (!f.csv_path.empty() && !csv_existed) unlink(f.csv_path.c_str());
    return true;
  }
  a = analyse_rows(res.rows, report_inputs(res, p), e);
  return write_analysis(res.rows, a, f, err);
}

}  // namespace zeb
