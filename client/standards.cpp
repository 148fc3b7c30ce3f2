// The reference substances.
#include "client/standards.h"

namespace zeb {

// Melting points: indium, tin, zinc and aluminium are defining fixed points of the ITS-90 (their
// freezing points, 429.7485 K, 505.078 K, 692.677 K and 933.473 K); lead is not one, and its
// melting point is the CRC Handbook of Chemistry and Physics value, 600.61 K.
// Heats of fusion: the CRC Handbook's molar enthalpies of fusion divided by the molar masses
// (In 3.281 kJ/mol, Sn 7.173, Zn 7.068, Pb 4.774, Al 10.789) give In 28.58, Sn 60.42, Zn 108.1,
// Pb 23.04 and Al 399.9 J/g. Indium, tin and zinc keep the rounded values this instrument's
// simulation was built on (28.6, 60.2, 108.0 J/g), within 0.4 % of those and of the certified
// indium value, 28.66 J/g (J. Chem. Eng. Data 48 (2003) 1157).
const std::vector<Substance> &reference_substances() {
  static const std::vector<Substance> table = {
      {"indium", 156.5985, 28.6}, {"tin", 231.928, 60.2},        {"lead", 327.46, 23.04},
      {"zinc", 419.527, 108.0},   {"aluminium", 660.323, 399.9},
  };
  return table;
}

const Substance *find_substance(const std::string &name) {
  for (const Substance &s : reference_substances())
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace zeb
