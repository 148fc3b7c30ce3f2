// The furnace's thermocouple signals as the front end presents them, and the sample substances.
#include <math.h>

#include <vector>

#include "client/standards.h"
#include "furnace.h"
#include "src/board_defines.h"
#include "src/period.h"

namespace sim {

const Material &material(Sample s) {
  // Melting points and heats of fusion come from the calibrations' own table, so a simulated
  // standard melts with the heat the calibration expects of it. Indium crystallises a little below
  // its melting point in a DSC pan at a few K/min (a kelvin or two); the others are kept freezing
  // at theirs. Specific heats near the melting point.
  struct Own {
    const char *name;
    double cp_j_per_gk, undercool_k;
  };
  static const Own own[] = {{"none", 0.0, 0.0},   {"indium", 0.233, 2.0},
                            {"tin", 0.227, 0.0},  {"zinc", 0.388, 0.0},
                            {"lead", 0.129, 0.0}, {"aluminium", 0.897, 0.0}};
  static const std::vector<Material> table = [] {
    std::vector<Material> t;
    for (const Own &o : own) {
      const zeb::Substance *sub = zeb::find_substance(o.name);
      t.push_back({o.name, sub ? sub->melt_C : 0.0, sub ? sub->heat_J_g : 0.0, o.cp_j_per_gk,
                   o.undercool_k});
    }
    return t;
  }();
  return table[(int)s];
}

// Newton's method on the firmware's own polynomial, whose slope never falls below 23.6 °C/mV, so
// the iteration converges from the linear first guess in a few steps.
double inverse_temp_mv(double t) {
  double e = t / TC_A1;
  for (int i = 0; i < 50; i++) {
    double de = (temp_mv(e) - t) / (TC_A1 + (2.0 * TC_A2 + 3.0 * TC_A3 * e) * e);
    e -= de;
    if (fabs(de) <= 1e-14 * (1.0 + fabs(e))) break;
  }
  return e;
}

namespace {

// The firmware reads E = (-input) x TC_INPUT_SCALE - offset and T = temp_mv(E) + 25.
double tc_input(double t_c, double offset, TcFault f) {
  if (f == TcFault::Open) return kOpenInput;
  double e = f == TcFault::Shorted ? 0.0 : inverse_temp_mv(t_c - 25.0);
  return -(e + offset) / TC_INPUT_SCALE;
}

}  // namespace

void Furnace::inputs(double in[4]) const {
  for (int ch = 0; ch < 4; ch++) in[ch] = input(ch);
}

double Furnace::input(int ch) const {
  tc_offsets o = board_offsets(p.device);
  switch (ch) {
    case 0:
      return tc_input(ts_ * (1.0 + p.t1_gain) + p.t1_offset_c, o.t1, p.t1_fault);
    case 1:
      return tc_input(t2j_ * (1.0 + p.t2_gain) + p.t2_offset_c, o.t2, p.t2_fault);
    case 2: {
      // The differential pair reads Ed = -input - offset and dT = temp_mv(Ed), unscaled.
      if (p.dt_fault == TcFault::Open) return kOpenInput;
      double ed = p.dt_fault == TcFault::Shorted ? 0.0 : inverse_temp_mv(ts_ - tr_);
      return -(ed + o.dt);
    }
    default:
      // The board's room-temperature sensor, scaled so that the record's q[3] x 20 reads °C.
      return p.room_c / 20.0;
  }
}

}  // namespace sim
