// The sensitivity calibration and the heats of transitions.
#include "client/sensitivity.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/input_file.h"
#include "client/text.h"

namespace zeb {

namespace {

const double kMaxMassMg = 10000.0;
const char kHeader[] = "T_C,sensitivity_K_s_per_J,standard,mass_mg,heat_of_fusion_J_g,area_K_s";

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool to_number(const std::string &s, double &v) {
  char *end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && std::isfinite(v);
}

std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  std::stringstream ss(line);
  while (std::getline(ss, cell, sep)) out.push_back(trim(cell));
  if (!line.empty() && line.back() == sep) out.push_back("");
  return out;
}

}  // namespace

double Sensitivity::at(double T_C) const {
  if (points.empty()) return NAN;
  if (!(T_C > points.front().T_C)) return points.front().Ks_per_J;
  if (!(T_C < points.back().T_C)) return points.back().Ks_per_J;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const SensitivityPoint &a = points[i], &b = points[i + 1];
    if (T_C <= b.T_C)
      return a.Ks_per_J + (b.Ks_per_J - a.Ks_per_J) * (T_C - a.T_C) / (b.T_C - a.T_C);
  }
  return points.back().Ks_per_J;
}

bool parse_mass(const std::string &text, double &mg, std::string &err) {
  double v;
  if (!to_number(trim(text), v) || !(v > 0) || v > kMaxMassMg) {
    err = "mass '" + quoted(text) + "': not a mass in mg above 0 and at most 10000";
    return false;
  }
  mg = v;
  return true;
}

bool parse_masses(const std::string &text, std::vector<double> &mg, std::string &err) {
  mg.clear();
  std::vector<std::string> fields = split(text, ',');
  if (fields.empty()) fields.push_back(text);
  for (const std::string &f : fields) {
    double v;
    if (!parse_mass(f, v, err)) return false;
    mg.push_back(v);
  }
  return true;
}

bool sensitivity_point(const std::string &standard, double T_C, double mass_mg, double heat_J_g,
                       double area_Ks, SensitivityPoint &p, std::string &err) {
  if (!(mass_mg > 0)) {
    err = standard + ": no mass given";
    return false;
  }
  if (!(heat_J_g > 0)) {
    err = standard + ": no heat of fusion known";
    return false;
  }
  if (!(std::fabs(area_Ks) > 0) || !std::isfinite(area_Ks)) {
    err = standard + ": no melting peak to measure";
    return false;
  }
  p = {standard,
       T_C,
       mass_mg,
       heat_J_g,
       std::fabs(area_Ks),
       std::fabs(area_Ks) / (mass_mg / 1000.0 * heat_J_g)};
  return true;
}

std::string sensitivity_text(const Sensitivity &s, const std::string &comment) {
  std::string out = "# ZEB sensitivity calibration: K*s of dT peak area per J of heat\n";
  std::stringstream cs(comment);
  std::string line;
  while (std::getline(cs, line)) out += "# " + line + "\n";
  out += std::string(kHeader) + "\n";
  for (const SensitivityPoint &p : s.points)
    out += fmt("%.4f", p.T_C) + "," + fmt("%.6g", p.Ks_per_J) + "," + p.standard + "," +
           fmt("%.6g", p.mass_mg) + "," + fmt("%.6g", p.heat_J_g) + "," + fmt("%.6g", p.area_Ks) +
           "\n";
  return out;
}

bool write_sensitivity_file(const std::string &path, const Sensitivity &s,
                            const std::string &comment, std::string &err) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << sensitivity_text(s, comment);
  f.close();
  if (f) return true;
  err = quoted_path(path) + ": cannot write";
  return false;
}

bool read_sensitivity(const std::string &text, Sensitivity &s, std::string &err) {
  s.points.clear();
  std::stringstream in(text);
  std::string line;
  int n = 0;
  int col_T = -1, col_S = -1, col_name = -1, col_mass = -1, col_heat = -1, col_area = -1;
  bool header = false;
  while (std::getline(in, line)) {
    ++n;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::vector<std::string> cells = split(t, ',');
    if (!header) {
      for (size_t i = 0; i < cells.size(); ++i) {
        const std::string &c = cells[i];
        int k = (int)i;
        if (c == "T_C") col_T = k;
        if (c == "sensitivity_K_s_per_J") col_S = k;
        if (c == "standard") col_name = k;
        if (c == "mass_mg") col_mass = k;
        if (c == "heat_of_fusion_J_g") col_heat = k;
        if (c == "area_K_s") col_area = k;
      }
      if (col_T < 0 || col_S < 0) {
        err = "line " + std::to_string(n) +
              ": not a sensitivity file (no T_C and sensitivity_K_s_per_J columns)";
        return false;
      }
      header = true;
      continue;
    }
    SensitivityPoint p;
    auto num = [&](int col, double &v, const char *what, bool need) {
      if (col < 0 || col >= (int)cells.size() || cells[col].empty()) {
        if (!need) return true;
        err = "line " + std::to_string(n) + ": no " + what;
        return false;
      }
      if (!to_number(cells[col], v)) {
        err = "line " + std::to_string(n) + ": bad " + what + " '" + quoted(cells[col]) + "'";
        return false;
      }
      return true;
    };
    if (!num(col_T, p.T_C, "temperature", true) || !num(col_S, p.Ks_per_J, "sensitivity", true) ||
        !num(col_mass, p.mass_mg, "mass", false) || !num(col_heat, p.heat_J_g, "heat", false) ||
        !num(col_area, p.area_Ks, "area", false))
      return false;
    if (!(p.Ks_per_J > 0)) {
      err = "line " + std::to_string(n) + ": sensitivity " + fmt("%g", p.Ks_per_J) +
            " is not above 0";
      return false;
    }
    if (!s.points.empty() && !(p.T_C > s.points.back().T_C)) {
      err = "line " + std::to_string(n) + ": temperatures must rise from line to line";
      return false;
    }
    if (col_name >= 0 && col_name < (int)cells.size()) p.standard = cells[col_name];
    s.points.push_back(p);
  }
  if (!header) {
    err = "line " + std::to_string(n) + ": no header line: not a sensitivity file";
    return false;
  }
  if (s.points.empty()) {
    err = "line " + std::to_string(n) + ": no calibration point";
    return false;
  }
  return true;
}

bool read_sensitivity_file(const std::string &path, Sensitivity &s, std::string &err) {
  std::string text;
  if (!read_input_file(path, "sensitivity file", kMaxSmallFileBytes, text, err)) return false;
  if (!read_sensitivity(text, s, err)) {
    err = quoted_path(path) + ": " + err;
    return false;
  }
  return true;
}

std::string render_sensitivity(const Sensitivity &s) {
  std::string out = "sensitivity:  standard     T/C   mass/mg  dH/(J/g)  area/(K*s)  K*s/J\n";
  for (const SensitivityPoint &p : s.points) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %-10s %9.2f %9.3f %9.2f %11.3f %8.3f\n", p.standard.c_str(),
                  p.T_C, p.mass_mg, p.heat_J_g, p.area_Ks, p.Ks_per_J);
    out += buf;
  }
  return out;
}

void apply_heats(PeakAnalysis &a, double mass_mg, const Sensitivity &s) {
  if (!(mass_mg > 0) || s.points.empty()) return;
  for (Peak &p : a.peaks) {
    p.sensitivity_Ks_J = s.at(p.peak_T1);
    // Endothermic peaks are negative areas on this instrument: heat taken up counts positive.
    p.heat_J_g = -p.area_Ks / p.sensitivity_Ks_J / (mass_mg / 1000.0);
  }
}

}  // namespace zeb
