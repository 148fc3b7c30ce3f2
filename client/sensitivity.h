// The sensitivity calibration: how many K·s of dT peak area one joule taken up or given off by the
// sample makes, against temperature, from standards of known mass and heat of fusion; and the
// heat of a run's transitions in J/g from it.
#pragma once

#include <string>
#include <vector>

#include "client/peaks.h"

namespace zeb {

struct SensitivityPoint {
  std::string standard;
  double T_C = 0;       // the standard's melting point
  double mass_mg = 0;   // of the piece run
  double heat_J_g = 0;  // its heat of fusion
  double area_Ks = 0;   // the melting peak's area, unsigned
  double Ks_per_J = 0;  // area / (mass x heat of fusion)
};

struct Sensitivity {
  std::vector<SensitivityPoint> points;  // in rising order of temperature
  // K·s per J at T_C: straight between the points, the end value beyond them.
  double at(double T_C) const;
};

// A sample mass in mg from the command line: a finite number above 0 and at most 10 g.
bool parse_mass(const std::string &text, double &mg, std::string &err);
// One mass for all standards or one per standard in the order given ("10" or "10,12.3,9.8").
bool parse_masses(const std::string &text, std::vector<double> &mg, std::string &err);

// The point of one standard's melting peak; false with the reason when it cannot be one.
bool sensitivity_point(const std::string &standard, double T_C, double mass_mg, double heat_J_g,
                       double area_Ks, SensitivityPoint &p, std::string &err);

// The file: '#' comment lines (what made it), a header naming the columns, one standard a line.
std::string sensitivity_text(const Sensitivity &s, const std::string &comment);
bool write_sensitivity_file(const std::string &path, const Sensitivity &s,
                            const std::string &comment, std::string &err);
// Reads it back; err names the file and the line of a fault. At least one point, temperatures
// rising, sensitivities finite and above 0.
bool read_sensitivity(const std::string &text, Sensitivity &s, std::string &err);
bool read_sensitivity_file(const std::string &path, Sensitivity &s, std::string &err);

// The table of the points, as printed.
std::string render_sensitivity(const Sensitivity &s);

// Sets each transition's heat in J/g from the sample's mass and the sensitivity at its peak.
void apply_heats(PeakAnalysis &a, double mass_mg, const Sensitivity &s);

}  // namespace zeb
