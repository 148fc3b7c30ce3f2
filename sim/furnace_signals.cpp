// The furnace's thermocouple signals as the front end presents them, and the sample substances.
#include <vector>

#include "client/standards.h"
#include "furnace.h"
#include "src/board_defines.h"
#include "thermocouple.h"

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

namespace {

// The firmware reads E = (-input) x TC_INPUT_SCALE - offset; the wires give the type K EMF of the
// junction against the board's terminals, whatever the firmware makes of it.
double tc_input(double t_c, double cold_c, double offset, TcFault f) {
  if (f == TcFault::Open) return kOpenInput;
  double e = f == TcFault::Shorted ? 0.0 : type_k_mv(t_c, cold_c);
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
      return tc_input(ts_ * (1.0 + p.t1_gain) + p.t1_offset_c, cold_junction_c(), o.t1, p.t1_fault);
    case 1:
      return tc_input(t2j_ * (1.0 + p.t2_gain) + p.t2_offset_c, cold_junction_c(), o.t2,
                      p.t2_fault);
    case 2: {
      // The differential pair, sample junction against reference junction, reads
      // Ed = -input - offset, unscaled; the terminals' temperature cancels.
      if (p.dt_fault == TcFault::Open) return kOpenInput;
      double ed = p.dt_fault == TcFault::Shorted ? 0.0 : type_k_mv(ts_, tr_);
      return -(ed + o.dt);
    }
    default:
      // The board's own temperature sensor, beside the terminals, scaled so that the record's
      // q[3] x 20 reads °C.
      return cold_junction_c() / 20.0;
  }
}

}  // namespace sim
