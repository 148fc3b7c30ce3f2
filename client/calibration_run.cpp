// The calibration procedure: the standards' runs, the fit, and the values sent and saved.
#include "client/calibration_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "src/protocol_defines.h"

namespace zeb {

namespace {

// GETPARAMS prints six digits after the point.
const double kReportTolerance = 2e-6;

const Standard kStandards[] = {{"indium", kIndiumC}, {"tin", kTinC}, {"zinc", kZincC}};

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace

bool parse_standards(const std::string &list, std::vector<Standard> &out, std::string &err) {
  out.clear();
  std::stringstream ss(list);
  std::string name;
  while (std::getline(ss, name, ',')) {
    const Standard *st = nullptr;
    for (const Standard &k : kStandards)
      if (name == k.name) st = &k;
    if (!st) {
      err = "unknown standard '" + name + "' (indium, tin or zinc)";
      return false;
    }
    for (const Standard &o : out)
      if (o.name == name) {
        err = "standard '" + name + "' given twice";
        return false;
      }
    out.push_back(*st);
  }
  if (out.empty()) {
    err = "no standard given (indium, tin, zinc)";
    return false;
  }
  std::sort(out.begin(), out.end(),
            [](const Standard &a, const Standard &b) { return a.reference_C < b.reference_C; });
  return true;
}

Program standard_program(const Standard &s) {
  // The set-up of examples/indium.zeb: a furnace that follows a 10 K/min ramp within a degree and
  // a dT smoothing that keeps the melting peak sharp.
  std::string text =
      "PA 15\nPB 0\nPC 0\nCODE 28 0.05\nFILTER 0.02\nTP0\nPROGRAM\nMEASUREON\n"
      "RATE 20 K/min\nTO " +
      fmt("%.1f", s.reference_C - 25) + "\nHOLD 60 s\nRATE 10 K/min\nTO " +
      fmt("%.1f", s.reference_C + 25) + "\nPOWER 0\nMEASUREOFF\n";
  Program p;
  std::vector<std::string> errors;
  parse_program(text, s.name, p, errors);  // a fixed text that parses
  return p;
}

StandardRun measure_standard(Session &s, const Standard &st, const RunOptions &o) {
  StandardRun r;
  r.standard = st;
  r.run = s.run(standard_program(st), o);
  r.peaks = find_peaks(r.run.rows);
  r.point = {st.name, st.reference_C, false, NAN};
  const Peak *best = nullptr;
  for (const Peak &p : r.peaks.peaks)
    if (p.endothermic && p.onset_found &&
        (!best || std::fabs(p.area_Ks) > std::fabs(best->area_Ks)))
      best = &p;
  if (best) {
    r.point.found = true;
    r.point.measured_C = best->onset_T1;
  }
  return r;
}

std::string render_calibration(const CalibrationResult &c) {
  std::string s = "calibration in force during the runs: TEMPSLOPE " + fmt("%.6f", c.s0) +
                  "  TEMPZERO " + fmt("%.6f", c.z0) + "\n";
  for (const StandardRun &r : c.runs) {
    s += r.standard.name + ": run " + to_string(r.run.end) + ", " +
         (r.point.found ? "onset " + fmt("%.2f", r.point.measured_C) + " C" : "no onset found") +
         " (reference " + fmt("%.1f", r.standard.reference_C) + " C)\n";
  }
  if (c.points.size() == c.runs.size() && !c.points.empty()) s += render_fit(c.points, c.fit);
  return c.message.empty() ? s : s + c.message + "\n";
}

bool read_temp_calibration(Session &s, double &slope, double &zero) {
  if (!s.command(CMD_GETPARAMS, 0.0)) return false;
  bool got_s = false, got_z = false;
  for (const std::string &l : s.lines(1.0)) {
    double v;
    if (std::sscanf(l.c_str(), "tempslope %lf", &v) == 1) slope = v, got_s = true;
    if (std::sscanf(l.c_str(), "tempzero %lf", &v) == 1) zero = v, got_z = true;
  }
  return got_s && got_z;
}

CalibrationResult run_calibration(Session &s, const std::vector<Standard> &standards,
                                  const CalibrationHooks &h, const RunOptions &o) {
  CalibrationResult c;
  auto failed = [&](const std::string &why) {
    c.outcome = CalOutcome::Failed;
    c.message = why + "; calibration unchanged";
    return c;
  };
  // The record carries the values in force exactly; the report rounds them to six places.
  Record before;
  if (!s.poll(before)) return failed("no record from the board");
  c.s0 = before.tempslope;
  c.z0 = before.tempzero;
  // The standards' programs set their own control gains; SAVEPARAM saves the whole set, so the
  // user's gains go back first whatever comes of the fit.
  auto restore_gains = [&] {
    return s.command(CMD_PA, before.pa) && s.command(CMD_PB, before.pb) &&
           s.command(CMD_PC, before.pc);
  };
  for (const Standard &st : standards) {
    if (h.prepare && !h.prepare(st)) {
      restore_gains();
      return failed("given up before " + st.name);
    }
    c.runs.push_back(measure_standard(s, st, o));
    const StandardRun &r = c.runs.back();
    if (r.run.end != RunEnd::Finished) {
      restore_gains();
      return failed("the run of " + st.name + " ended: " + to_string(r.run.end) +
                    (r.run.error.empty() ? "" : " (" + r.run.error + ")"));
    }
    c.points.push_back(r.point);
  }
  if (!restore_gains()) return failed("the board did not take back its PA, PB and PC");
  c.fit = fit_calibration(c.points, c.s0, c.z0);
  if (!c.fit.ok) {
    c.outcome = CalOutcome::Refused;
    c.message = "fit refused: " + c.fit.reason + "; calibration unchanged";
    return c;
  }
  if (!h.consent || !h.consent(c)) {
    c.outcome = CalOutcome::Declined;
    c.message = "not sent; calibration unchanged";
    return c;
  }
  if (!s.command(CMD_TEMPSLOPE, c.fit.slope) || !s.command(CMD_TEMPZERO, c.fit.zero) ||
      !s.command(CMD_SAVEPARAM, 0.0))
    return failed("the board did not echo TEMPSLOPE, TEMPZERO or SAVEPARAM");
  // A save that cannot be written is told in one line right behind the echo; the board keeps its
  // old file, so the new values are lost at the next start.
  for (const std::string &l : s.lines(0.5))
    if (l == kSaveFailedLine) {
      c.outcome = CalOutcome::Failed;
      c.message = "the board could not save the calibration (\"" + l +
                  "\"): its file keeps the old values, which return at the next start";
      return c;
    }
  double slope = NAN, zero = NAN;
  if (!read_temp_calibration(s, slope, zero))
    return failed("no calibration report (GETPARAMS) after the change");
  if (!(std::fabs(slope - c.fit.slope) <= kReportTolerance &&
        std::fabs(zero - c.fit.zero) <= kReportTolerance)) {
    c.outcome = CalOutcome::Failed;
    c.message = "the board reports TEMPSLOPE " + fmt("%.6f", slope) + " TEMPZERO " +
                fmt("%.6f", zero) + ", not the values sent";
    return c;
  }
  c.outcome = CalOutcome::Applied;
  c.message = "sent and saved: TEMPSLOPE " + fmt("%.6f", slope) + " TEMPZERO " + fmt("%.6f", zero) +
              " (GETPARAMS confirms)";
  return c;
}

}  // namespace zeb
