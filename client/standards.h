// The reference substances of the calibrations: melting point and heat of fusion. One table, used
// by the temperature and sensitivity calibrations and by the simulated furnace's samples, so that
// a simulated standard melts with the very heat the calibration expects of it.
#pragma once

#include <string>
#include <vector>

namespace zeb {

struct Substance {
  std::string name;
  double melt_C;    // melting point (onset), degrees C
  double heat_J_g;  // specific heat of fusion, J/g
};

// Indium, tin, lead, zinc and aluminium, in rising order of melting point.
const std::vector<Substance> &reference_substances();
// The table's entry of that name, or null.
const Substance *find_substance(const std::string &name);

}  // namespace zeb
