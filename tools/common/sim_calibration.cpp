// The melting standards on the simulated furnace, loaded unattended.
#include "tools/common/sim_calibration.h"

#include "src/protocol_defines.h"

namespace zeb {

namespace {

// Passes at a smoothing weight of 0.05 leave about 1e-5 of a jump after this long.
const double kSettleS = 10.0;
const double kBelowMeltC = 40.0;

}  // namespace

sim::Sample sim_sample(const Standard &st) {
  if (st.name == "indium") return sim::Sample::Indium;
  if (st.name == "tin") return sim::Sample::Tin;
  if (st.name == "zinc") return sim::Sample::Zinc;
  if (st.name == "lead") return sim::Sample::Lead;
  if (st.name == "aluminium") return sim::Sample::Aluminium;
  return sim::Sample::None;
}

std::function<bool(const Standard &)> sim_prepare(sim::Furnace &f, Session &s, Transport &t) {
  return [&f, &s, &t](const Standard &st) {
    if (!s.command(CMD_FILTER_T, 0.05) || !s.command(CMD_FILTER, 0.02)) return false;
    f.p.sample = sim_sample(st);
    if (st.mass_mg > 0) f.p.sample_g = st.mass_mg / 1000.0;
    f.reset(st.reference_C - kBelowMeltC);
    t.wait(kSettleS);
    return true;
  };
}

}  // namespace zeb
