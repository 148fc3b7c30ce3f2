// zeb-sim's thermocouple options: their place in the furnace model.
#include "tc_options.h"

namespace zebsim {

void apply_tc_error(const TcError &e, sim::FurnaceParams &p) {
  p.t1_offset_c = e.t1_offset_c;
  p.t1_gain = e.t1_gain;
  p.t2_offset_c = e.t2_offset_c;
  p.t2_gain = e.t2_gain;
  p.cold_junction_c = e.cold_junction_c;
  p.cold_junction_drift_k_per_h = e.cold_junction_drift_k_per_h;
}

}  // namespace zebsim
