// The simulated sample on cooling: a liquid that undercools by its substance's amount, then
// crystallises, warms back to its melting point and freezes there.
#include <gtest/gtest.h>

#include <math.h>

#include "sim/furnace.h"

namespace {

using sim::Furnace;
using sim::FurnaceParams;
using sim::Sample;

TEST(FurnaceFreezing, LiquidUndercoolsByItsSubstancesAmountThenFreezesAtTheMeltingPoint) {
  struct Case {
    Sample sample;
    double undercool_k;
  } cases[] = {{Sample::Indium, 2.0}, {Sample::Tin, 0.0}, {Sample::Zinc, 0.0}};
  for (const Case &c : cases) {
    const sim::Material &m = sim::material(c.sample);
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.undercool_k, c.undercool_k);
    FurnaceParams p;
    p.sample = c.sample;
    Furnace f(p);
    f.reset(m.melt_c + 5.0);
    ASSERT_EQ(f.melt_fraction(), 1.0);
    // The furnace body cooling on its own, heater off.
    f.set_drive_fraction(0.0);
    double coldest_liquid = INFINITY, coldest_freezing = INFINITY, hottest_freezing = -INFINITY;
    double dt_before = 0, dt_peak = 0;
    for (int i = 0; i < 200000 && f.melt_fraction() > 0.0; i++) {
      f.step(0.01);
      if (f.melt_fraction() == 1.0) {
        coldest_liquid = fmin(coldest_liquid, f.sample_c());
        dt_before = f.dt_k();
      } else if (f.melt_fraction() > 0.0) {
        coldest_freezing = fmin(coldest_freezing, f.sample_c());
        hottest_freezing = fmax(hottest_freezing, f.sample_c());
        dt_peak = fmax(dt_peak, f.dt_k());
      }
    }
    EXPECT_EQ(f.melt_fraction(), 0.0) << "frozen through";
    EXPECT_NEAR(coldest_liquid, m.melt_c - c.undercool_k, 0.01);
    // Crystallisation sets the heat free that warms the sample back at once; it freezes at Tm.
    EXPECT_EQ(coldest_freezing, m.melt_c);
    EXPECT_EQ(hottest_freezing, m.melt_c);
    EXPECT_GT(dt_peak, dt_before + 0.3) << "an exothermic peak";
  }
}

}  // namespace
