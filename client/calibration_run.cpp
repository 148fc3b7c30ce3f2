// The calibration procedure: the standards' runs, the fit, and the values sent and saved.
#include "client/calibration_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "client/input_file.h"
#include "client/metadata.h"
#include "client/standards.h"
#include "client/text.h"

#include "src/protocol_defines.h"

namespace zeb {

namespace {

// GETPARAMS prints six digits after the point.
const double kReportTolerance = 2e-6;

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace

namespace {

bool parse_number(const std::string &s, double &v) {
  char *end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && std::isfinite(v);
}

// NAME:ONSET_C:HEAT_J_G, or its fields already split.
bool user_standard(const std::vector<std::string> &f, const std::string &where, Standard &st,
                   std::string &err) {
  double onset, heat;
  if (f.size() != 3 || f[0].empty()) {
    err = where + "a standard of your own is NAME:ONSET_C:HEAT_J_G";
    return false;
  }
  if (!parse_number(f[1], onset) || onset < -100 || onset > 1500) {
    err = where + "onset '" + f[1] + "' of " + f[0] + ": not a temperature from -100 to 1500 C";
    return false;
  }
  if (!parse_number(f[2], heat) || !(heat > 0) || heat > 10000) {
    err = where + "heat of fusion '" + f[2] + "' of " + f[0] + ": not a heat from 0 to 10000 J/g";
    return false;
  }
  st = {f[0], onset, heat};
  return true;
}

std::vector<std::string> fields(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::stringstream ss(s);
  if (sep == ' ') {
    while (ss >> cur) out.push_back(cur);
  } else {
    while (std::getline(ss, cur, sep)) out.push_back(cur);
  }
  return out;
}

bool add_standard(std::vector<Standard> &out, const Standard &st, std::string &err) {
  for (const Standard &o : out)
    if (o.name == st.name) {
      err = "standard '" + st.name + "' given twice";
      return false;
    }
  out.push_back(st);
  return true;
}

bool standards_file(const std::string &path, std::vector<Standard> &out, std::string &err) {
  std::string text;
  if (!read_input_file(path, "standards file", kMaxSmallFileBytes, text, err)) return false;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    line = line.substr(0, line.find('#'));
    std::vector<std::string> f = fields(line, ' ');
    if (f.empty()) continue;
    Standard st;
    const std::string where = quoted_path(path) + ":" + std::to_string(n) + ": ";
    if (!user_standard(f, where, st, err)) {
      if (f.size() != 3) err = where + "expected NAME ONSET_C HEAT_J_G";
      return false;
    }
    if (!add_standard(out, st, err)) return false;
  }
  return true;
}

}  // namespace

bool parse_standards(const std::string &list, std::vector<Standard> &out, std::string &err,
                     const std::string &masses) {
  out.clear();
  for (const std::string &entry : fields(list, ',')) {
    if (!entry.empty() && entry[0] == '@') {
      if (!standards_file(entry.substr(1), out, err)) return false;
      continue;
    }
    Standard st;
    if (entry.find(':') != std::string::npos) {
      if (!user_standard(fields(entry, ':'), "", st, err)) return false;
    } else {
      const Substance *sub = find_substance(entry);
      if (!sub) {
        err = "unknown standard '" + entry +
              "' (indium, tin, lead, zinc, aluminium, or NAME:ONSET_C:HEAT_J_G)";
        return false;
      }
      st = {sub->name, sub->melt_C, sub->heat_J_g};
    }
    if (!add_standard(out, st, err)) return false;
  }
  if (out.empty()) {
    err = "no standard given (indium, tin, lead, zinc, aluminium)";
    return false;
  }
  if (!masses.empty()) {
    std::vector<double> mg;
    if (!parse_masses(masses, mg, err)) {
      err = "--mass: " + err;
      return false;
    }
    if (mg.size() != 1 && mg.size() != out.size()) {
      err = "--mass: " + std::to_string(mg.size()) + " masses for " + std::to_string(out.size()) +
            " standards: give one for all or one per standard";
      return false;
    }
    for (size_t i = 0; i < out.size(); ++i) out[i].mass_mg = mg.size() == 1 ? mg[0] : mg[i];
  }
  std::stable_sort(out.begin(), out.end(), [](const Standard &a, const Standard &b) {
    return a.reference_C < b.reference_C;
  });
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

bool sensitivity_of(const CalibrationResult &c, Sensitivity &s, std::string &err) {
  s.points.clear();
  if (c.runs.empty()) {
    err = "no standard was run";
    return false;
  }
  for (const StandardRun &r : c.runs) {
    if (r.run.end != RunEnd::Finished) {
      err = r.standard.name + ": its run did not finish";
      return false;
    }
    const Peak *best = nullptr;
    for (const Peak &p : r.peaks.peaks)
      if (p.endothermic && (!best || std::fabs(p.area_Ks) > std::fabs(best->area_Ks))) best = &p;
    SensitivityPoint pt;
    if (!sensitivity_point(r.standard.name, r.standard.reference_C, r.standard.mass_mg,
                           r.standard.heat_J_g, best ? best->area_Ks : NAN, pt, err))
      return false;
    s.points.push_back(pt);
  }
  return true;
}

std::string sensitivity_comment(const CalibrationResult &c) {
  std::string s = "date: " + iso8601_utc_now() + "\n";
  s += "temperature calibration in force during the runs: TEMPSLOPE " + fmt("%.6f", c.s0) +
       " TEMPZERO " + fmt("%.6f", c.z0) + "\n";
  return s;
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
