// zeb-sim's thermocouple options: an offset and a gain error of the T1 and T2 thermocouples of the
// simulated furnace, the errors a temperature calibration has to take out, and the temperature of
// the board's terminals, where the thermocouples' reference junction sits.
#pragma once

#include "sim/furnace.h"

namespace zebsim {

struct TcError {
  double t1_offset_c = 0, t1_gain = 0, t2_offset_c = 0, t2_gain = 0;
  double cold_junction_c = 25, cold_junction_drift_k_per_h = 0;
};

// Beyond these a thermocouple is broken rather than off calibration.
const double kMaxTcOffsetC = 100.0, kMaxTcGain = 0.5;
// The board's rated temperatures, and a drift a warm board's may plausibly have.
const double kMinColdJunctionC = -40.0, kMaxColdJunctionC = 85.0, kMaxColdJunctionDrift = 20.0;

// Puts the errors into the furnace's parameters.
void apply_tc_error(const TcError &e, sim::FurnaceParams &p);

}  // namespace zebsim
