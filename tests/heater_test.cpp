// The heater power law: the error window, the cut-offs, the hot indicator and the outputs.
#include <limits.h>
#include <math.h>

#include <vector>

#include "fixture.h"
#include "src/ZEB_board.h"
#include "src/ad_da.h"
#include "src/period.h"

namespace zebtest {

class Heater : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    poweron = 1;
    temp = 100.0;
  }
  // One step of the law with the window moved on first, as the measurement step runs it.
  double step(double t1, double t2) {
    lagwindow();
    powerlaw(t1, t2);
    return hpower;
  }
};

// A window of 20 slots, each keeping the error of the latest step spent in it, modelled from the
// step count alone.
struct WindowModel {
  int inttime;
  double pa, pb, pc;
  std::vector<double> slot = std::vector<double>(20, 0.0);
  long steps = 0;
  double power(double e) {
    steps++;
    long turn = 200L * inttime;
    int s = (int)((steps % turn) / (10L * inttime));
    slot[s] = e;
    double sum = 0.0;
    for (double v : slot) sum += v;
    double rise = (e - slot[(s + 1) % 20]) * pc / inttime;
    double h = (sum * pb / 20.0 + e * pa + (rise > 0 ? rise : 0.0)) / 50.0;
    h = h < 0.0 ? 0.0 : (h > 1.0 ? 1.0 : h);
    return e < 0.0 ? 0.0 : h;
  }
};

TEST_F(Heater, WindowLawOverMoreThanOneTurn) {
  for (int it : {1, 3, 20}) {
    SCOPED_TRACE(it);
    inttime = it;
    pa = 0.6;
    pb = 0.35;
    pc = 7.0;
    timep = 0;
    for (double &v : lagarray) v = 0.0;
    WindowModel m{it, pa, pb, pc};
    int steps = 200 * it + 200 * it / 2;
    for (int k = 0; k < steps; k++) {
      double e = 20.0 + 30.0 * sin(k / 23.0);
      double got = step(25.0, 100.0 - e);
      double want = m.power(e);
      if (fabs(got - want) > 1e-12) FAIL() << "step " << k << ": " << got << " vs " << want;
    }
  }
}

TEST_F(Heater, SlotMovesEvery10InttimeSteps) {
  inttime = 20;
  timep = 0;
  for (int k = 1; k <= 4000; k++) {
    lagwindow();
    if (lagpointer != (k % 4000) / 200) FAIL() << "step " << k << " slot " << lagpointer;
  }
  EXPECT_EQ(timep, 0);
}

// INTTIME takes any large value; the window turn must neither overflow nor leave the slot range.
TEST_F(Heater, HugeInttimeKeepsTheWindowInRange) {
  inttime = INT_MAX;
  timep = INT_MAX - 3;
  for (int i = 0; i < 6; i++) {
    lagwindow();
    EXPECT_GE(timep, 0);
    EXPECT_GE(lagpointer, 0);
    EXPECT_LE(lagpointer, 19);
  }
}

TEST_F(Heater, CutOffsAndPermission) {
  const double n = NAN;
  struct Case {
    const char *what;
    int poweron;
    double t1, t2, temp, hpower;
    bool power_n;
  } cases[] = {
      {"defaults, error 10", 1, 25.0, 25.0, 35.0, 0.12, false},
      {"error 100", 1, 25.0, 25.0, 125.0, 1.0, false},
      {"no permission", 0, 25.0, 25.0, 35.0, 0.0, true},
      {"POWER 2 computes, switch off", 2, 25.0, 25.0, 35.0, 0.12, true},
      {"T2 just above set-point", 1, 25.0, 35.01, 35.0, 0.0, false},
      {"T1 over limit opens the switch", 1, 600.5, 500.0, 510.0, 0.0, true},
      {"T1 at limit", 1, 600.0, 500.0, 510.0, 0.12, false},
      {"T2 over limit opens the switch", 1, 25.0, 600.5, 610.5, 0.0, true},
      {"T2 not a number", 1, 25.0, n, 35.0, 0.0, false},
      {"set-point not a number", 1, 25.0, 25.0, n, 0.0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (double &v : lagarray) v = 0.0;
    poweron = c.poweron;
    temp = c.temp;
    EXPECT_EQ(step(c.t1, c.t2), c.hpower);
    // The window records the error even when the power is cut.
    if (!isnan(c.t2) && !isnan(c.temp)) {
      EXPECT_EQ(lagarray[lagpointer], c.temp - c.t2);
    }
    dasout();
    EXPECT_EQ(board().level[PIN_POWER_N], c.power_n);
  }
}

TEST_F(Heater, NanGainGivesNoPower) {
  for (double *gain : {&pa, &pb, &pc}) {
    pa = 0.6;
    pb = 0.0;
    pc = 0.0;
    *gain = NAN;
    EXPECT_EQ(step(25.0, 90.0), 0.0);
  }
}

TEST_F(Heater, HotIndicatorAbove70) {
  struct Case {
    double t2;
    bool level;
  } cases[] = {{69.9, true}, {70.0, true}, {70.0000001, false}, {300.0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.t2);
    step(25.0, c.t2);
    EXPECT_EQ(board().level[PIN_HOT_N], c.level);
  }
}

// The heater drive goes to DAC output 0 (device 1) as hpower * 5.0 front-end units.
TEST_F(Heater, DriveGoesToDacZero) {
  temp = 35.0;
  step(25.0, 25.0);
  ASSERT_EQ(hpower, 0.12);
  board().trace.clear();
  dasout();
  std::vector<sim::Event> w = board().slice(sim::Ev::SpiWrite, 1);
  ASSERT_EQ(w.size(), 1u);
  // 0.6 units: code (0.06 - 0.002) * 131072 + 131072 = 138674.
  EXPECT_EQ(w[0].bytes, (std::vector<uint8_t>{0x08, 0x76, 0xC8}));
  EXPECT_FALSE(board().level[PIN_POWER_N]);
}

// The heater channel's output in front-end units, from the last DAC frame written to it.
static double heater_units() {
  std::vector<sim::Event> w = sim::board().slice(sim::Ev::SpiWrite, 1);
  if (w.empty() || w.back().bytes.size() != 3) return NAN;
  const std::vector<uint8_t> &b = w.back().bytes;
  uint32_t code = (uint32_t)b[0] << 14 | (uint32_t)b[1] << 6 | b[2] >> 2;
  return ((code - CONV_HALF_CODE) / CONV_HALF_CODE + DAC_OUTPUT_OFFSET) * CONV_FULL_SCALE;
}

// A calibration file out of all reason (huge, negative, infinite or NaN gain and zero) cannot take
// the heater's drive beyond its range, nor above zero while there is no power to give; a sound
// calibration still corrects the drive.
TEST_F(Heater, CalibrationCannotDriveTheHeaterOutOfRange) {
  const double inf = INFINITY, n = NAN;
  struct Case {
    double zero, gain, hpower;
    double lo, hi;  // the drive, in units
  } cases[] = {
      {0.0, 1.0, 0.5, 2.49, 2.51},  {0.01, 1.02, 1.0, 5.10, 5.12}, {1e6, 1.0, 0.0, -0.06, 0.06},
      {1e6, 1.0, 1.0, 5.0, 5.26},   {0.0, 1e9, 0.1, 5.0, 5.26},    {0.0, -1e9, 0.5, -0.06, 0.0},
      {-1e6, 1.0, 0.5, -0.06, 0.0}, {inf, 1.0, 0.0, -0.06, 0.06},  {0.0, inf, 0.0, -0.06, 0.06},
      {n, n, 1.0, -0.06, 0.06},     {0.0, 0.0, 1.0, -0.06, 0.06},  {5.0, 1.0, 0.0, -0.06, 0.06},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "zero " << c.zero << " gain " << c.gain << " power " << c.hpower);
    da_zero[0] = c.zero;
    da_gain[0] = c.gain;
    hpower = c.hpower;
    board().trace.clear();
    dasout();
    double u = heater_units();
    EXPECT_GE(u, c.lo);
    EXPECT_LE(u, c.hi);
  }
}

}  // namespace zebtest
