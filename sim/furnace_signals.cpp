// The furnace's thermocouple signals as the front end presents them, and the sample substances.
#include "furnace.h"
#include "src/board_defines.h"
#include "thermocouple.h"

namespace sim {

const Material &material(Sample s) {
  // Melting points are the ITS-90 fixed points; heats of fusion the usual calibration values.
  // Indium crystallises a little below its melting point in a DSC pan at a few K/min (a kelvin
  // or two); tin and zinc are kept freezing at theirs.
  static const Material table[] = {
      {"none", 0.0, 0.0, 0.0, 0.0},
      {"indium", 156.5985, 28.6, 0.233, 2.0},
      {"tin", 231.928, 60.2, 0.227, 0.0},
      {"zinc", 419.527, 108.0, 0.388, 0.0},
  };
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
