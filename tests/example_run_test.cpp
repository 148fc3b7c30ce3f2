// The shipped indium example run on the simulated board and furnace: the furnace follows the
// ramp, the melting peak sits where an uncalibrated board shows indium's melting point, and on
// cooling it freezes a little below.
#include <gtest/gtest.h>

#include <math.h>

#include "bounded_run.h"
#include "client/analysis_output.h"
#include "client/peaks.h"
#include "client/program_file.h"
#include "client/session.h"
#include "fixture.h"
#include "sim/furnace.h"
#include "sim/thermocouple.h"
#include "src/period.h"
#include "tools/common/sim_transport.h"

namespace zebtest {

// Where an uncalibrated board shows a junction at t: the firmware's polynomial applied to the type
// K EMF against terminals at cold_c (which it takes for 25 °C).
double uncalibrated_reading(double t, double cold_c) {
  return temp_mv(sim::type_k_mv(t, cold_c)) + 25.0;
}

class ExampleRun : public Firmware {
 protected:
  sim::Furnace &furnace = rig.furnace;
  void SetUp() override {
    Firmware::SetUp();
    board().trace_on = false;
    furnace.p.noise_units = 0.002;  // as zeb-sim --run has it
    rig.add_furnace();
  }
  // The shipped example, booted and run by the host session as zeb-sim --run runs it.
  zeb::RunResult run_example(const zeb::RunOptions &o) {
    zeb::Program p;
    std::vector<std::string> errors;
    EXPECT_TRUE(zeb::load_program(ZEB_SOURCE_DIR "/examples/indium.zeb", p, errors))
        << (errors.empty() ? "" : errors[0]);
    boot();
    zeb::SimTransport t(link);
    zeb::Session s(t, nullptr);
    return s.run(p, o);
  }
};

TEST_F(ExampleRun, IndiumExampleFollowsTheRampAndMeltsAtItsMeltingPoint) {
  zeb::RunOptions o;
  // The up-ramp to 200 C takes about 17.5 min; the hold and the cooling after it add nothing
  // here but run time.
  o.max_time_s = 1150;
  zeb::RunResult r = run_example(o);
  const double indium = sim::material(sim::Sample::Indium).melt_c;
  ASSERT_EQ(r.end, zeb::RunEnd::MaxTime) << r.error;
  EXPECT_EQ(r.garbage, 0);

  int ramp_rows = 0;
  double top = 0;
  for (const zeb::Row &row : r.rows) {
    top = fmax(top, row.T2);
    if (row.t_s > 120 && row.code == 4 && row.setpoint < 199.5) {
      ++ramp_rows;
      EXPECT_NEAR(row.T2, row.setpoint, 2.0) << "at " << row.t_s << " s";
    }
  }
  EXPECT_GT(ramp_rows, 800);  // 175 K at 10 K/min, polled every second
  EXPECT_NEAR(top, 200, 1.0);

  zeb::PeakAnalysis a = zeb::find_peaks(r.rows);
  ASSERT_EQ(a.peaks.size(), 1u) << zeb::render_peaks(a);
  const zeb::Peak &pk = a.peaks[0];
  EXPECT_TRUE(pk.endothermic);
  ASSERT_TRUE(pk.onset_found);
  // Uncalibrated, the polynomial's error shows: about 159.5 C for indium's 156.6 C.
  EXPECT_NEAR(pk.onset_T1, uncalibrated_reading(indium, 25.0), 0.4);
  EXPECT_GT(pk.peak_T1, pk.onset_T1);
  EXPECT_LT(pk.peak_T1, pk.onset_T1 + 3.0);
}

// Terminals at 30 C: the firmware still takes them for 25 C, and the whole scale reads about 5 K
// low, the melting onset with it.
TEST_F(ExampleRun, WarmTerminalsMoveTheMeltingOnset) {
  furnace.p.cold_junction_c = 30.0;
  zeb::RunOptions o;
  o.max_time_s = 1150;
  zeb::RunResult r = run_example(o);
  ASSERT_EQ(r.end, zeb::RunEnd::MaxTime) << r.error;
  zeb::PeakAnalysis a = zeb::find_peaks(r.rows);
  ASSERT_EQ(a.peaks.size(), 1u) << zeb::render_peaks(a);
  ASSERT_TRUE(a.peaks[0].onset_found);
  const double want = uncalibrated_reading(sim::material(sim::Sample::Indium).melt_c, 30.0);
  EXPECT_NEAR(want, 154.5, 0.05);
  EXPECT_NEAR(a.peaks[0].onset_T1, want, 0.4);
}

// The whole program: heating, hold, the falling set-point and the cool-down wait, in which the
// furnace passes the melting point again at about 2 K/min.
TEST_F(ExampleRun, IndiumExampleFreezesOnCoolingBelowItsMeltingOnset) {
  zeb::RunResult r = run_example(bounded_run(3 * 3600));  // it takes 75 min
  ASSERT_EQ(r.end, zeb::RunEnd::Finished) << r.error;

  zeb::RunAnalysis a = zeb::analyse_rows(r.rows);
  ASSERT_EQ(a.peaks.peaks.size(), 2u) << zeb::render_analysis(a);
  const zeb::Peak &melt = a.peaks.peaks[0], &freeze = a.peaks.peaks[1];
  EXPECT_TRUE(melt.endothermic);
  EXPECT_FALSE(melt.cooling);
  EXPECT_FALSE(freeze.endothermic);
  EXPECT_TRUE(freeze.cooling);
  ASSERT_TRUE(freeze.onset_found);
  EXPECT_LT(freeze.onset_T1, melt.onset_T1);
  // The sample undercools by 2 K; the onset, taken on the steep rise as it crystallises, shows
  // most of it.
  ASSERT_TRUE(freeze.undercooling_found);
  EXPECT_EQ(freeze.melting_peak, 0);
  EXPECT_NEAR(freeze.undercooling_K, melt.onset_T1 - freeze.onset_T1, 1e-9);
  EXPECT_GT(freeze.undercooling_K, 1.2);
  EXPECT_LT(freeze.undercooling_K, 2.3);
  // It freezes at the melting point, and gives back the heat it took.
  EXPECT_NEAR(freeze.peak_T1, uncalibrated_reading(sim::material(sim::Sample::Indium).melt_c, 25.0),
              0.5);
  EXPECT_NEAR(freeze.area_Ks, -melt.area_Ks, 0.05 * fabs(melt.area_Ks));
}

}  // namespace zebtest
