// The furnace model: heat balance, the signals the firmware converts back, melting peaks, the
// heater switches and the noise.
#include "sim/furnace.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "fixture.h"
#include "sim/thermocouple.h"
#include "src/ZEB_board.h"
#include "src/period.h"

namespace {

using sim::Furnace;
using sim::FurnaceParams;
using sim::Sample;
using sim::TcFault;

// What the firmware makes of the inputs with default calibration (no smoothing, gain code 0).
struct Reading {
  double t1, t2, dt;
};
Reading firmware_reads(const double in[4], int device) {
  double o1 = device == 1 ? 3.2 : 1.7, o2 = device == 1 ? 2.72 : 1.23;
  double od = device == 1 ? 0.18 : 0.01;
  return {temp_mv((-in[0]) * 7.42 - o1) + 25.0, temp_mv((-in[1]) * 7.42 - o2) + 25.0,
          temp_mv((-in[2]) - od)};
}
Reading firmware_reads(const Furnace &f) {
  double in[4];
  f.inputs(in);
  return firmware_reads(in, f.p.device);
}
// What the firmware's polynomial makes of a type K junction at t with the terminals at cold_c:
// the temperature a sound, uncalibrated board shows.
double cubic_reads(double t, double cold_c = 25.0) {
  return temp_mv(sim::type_k_mv(t, cold_c)) + 25.0;
}

// The DAC code the firmware's r_da writes for v front-end units with default calibration.
uint32_t dac_code(double v) {
  double dd = std::max(-1.0, std::min(1.0, v / 10.0));
  double c = (dd - 0.002) * 131072 + 131072;
  return c < 0 ? 0 : (uint32_t)c;
}

TEST(Furnace, ConductionOnlyFollowsTheExponential) {
  FurnaceParams p;
  p.radiating_m2 = 0.0;
  p.sample = Sample::None;
  Furnace f(p);
  f.set_drive_fraction(0.3);
  double tau = p.body_j_per_k / p.loss_w_per_k, rise = 300.0 / p.loss_w_per_k;
  f.step(tau);
  EXPECT_NEAR(f.furnace_c(), 25.0 + rise * (1.0 - exp(-1.0)), 0.5);
  double top = f.furnace_c();
  f.set_drive_fraction(0.0);
  f.step(tau);
  EXPECT_NEAR(f.furnace_c(), 25.0 + (top - 25.0) * exp(-1.0), 0.5);
}

TEST(Furnace, ReachesHoldsAndLeaves600) {
  FurnaceParams p;
  p.substep_s = 0.1;
  Furnace f(p);
  f.reset(600.0);
  EXPECT_LT(f.loss_w(), 0.6 * p.full_power_w) << "holding 600 °C needs this much power";
  double k_per_min = (p.full_power_w - f.loss_w()) / p.body_j_per_k * 60.0;
  EXPECT_GT(k_per_min, 20.0) << "spare power to ramp at 600 °C";

  f.set_drive_fraction(1.0);
  f.step(20 * 3600.0);
  EXPECT_NEAR(f.loss_w(), p.full_power_w, 1.0) << "steady state at full power";
  EXPECT_GT(f.furnace_c(), 750.0);

  f.reset(600.0);
  f.set_drive_fraction(0.0);
  double last = f.furnace_c();
  for (int h = 0; h < 12; h++) {
    f.step(3600.0);
    EXPECT_LT(f.furnace_c(), last);
    EXPECT_GT(f.furnace_c(), 25.0);
    last = f.furnace_c();
  }
  EXPECT_NEAR(last, 25.0, 0.5);
  EXPECT_NEAR(f.t2_junction_c(), last, 1e-3);
}

// Each channel carries the type K EMF of its junction against the board's terminals, through the
// board's input scaling and offsets; the firmware's polynomial reads it with its own error.
TEST(Furnace, SignalsAreTheTypeKEmfAgainstTheColdJunctionOnBothBoards) {
  for (int device : {1, 2}) {
    for (double cold : {25.0, 30.0, -5.0}) {
      for (double t : {-40.0, 0.0, 25.0, 25.001, 156.6, 419.5, 600.0, 1000.0}) {
        SCOPED_TRACE(testing::Message()
                     << "device " << device << " at " << t << ", terminals at " << cold);
        FurnaceParams p;
        p.device = device;
        p.cold_junction_c = cold;
        Furnace f(p);
        f.reset(t);
        double in[4];
        f.inputs(in);
        tc_offsets o = board_offsets(device);
        EXPECT_NEAR((-in[0]) * TC_INPUT_SCALE - o.t1, sim::type_k_mv(t, cold), 1e-12);
        EXPECT_NEAR((-in[1]) * TC_INPUT_SCALE - o.t2, sim::type_k_mv(t, cold), 1e-12);
        EXPECT_NEAR((-in[2]) - o.dt, 0.0, 1e-12);
        EXPECT_DOUBLE_EQ(in[3] * 20.0, cold);  // the board's sensor beside the terminals
        Reading r = firmware_reads(f);
        EXPECT_NEAR(r.t1, cubic_reads(t, cold), 1e-9);
        EXPECT_NEAR(r.t2, cubic_reads(t, cold), 1e-9);
        EXPECT_GT(in[0], sim::kOpenInput);
      }
    }
  }
  // The figures a lab sees on a real board at indium's melting point, terminals at 25 and 30 °C.
  EXPECT_NEAR(cubic_reads(156.5985), 159.47, 0.01);
  EXPECT_NEAR(cubic_reads(156.5985, 30.0), 154.49, 0.01);
  EXPECT_NEAR(cubic_reads(25.0), 25.0, 1e-12);
}

// A warm board's terminals drift with the time since power-up, up to its rated 85 °C; a reset of
// the furnace (a new sample) does not cool the board.
TEST(Furnace, ColdJunctionDriftsWithTheBoardsTime) {
  FurnaceParams p;
  p.sample = Sample::None;
  p.substep_s = 1.0;
  p.cold_junction_c = 30.0;
  p.cold_junction_drift_k_per_h = 4.0;
  Furnace f(p);
  EXPECT_EQ(f.cold_junction_c(), 30.0);
  f.step(1800.0);
  EXPECT_NEAR(f.cold_junction_c(), 32.0, 1e-9);
  f.reset(100.0);
  EXPECT_NEAR(f.cold_junction_c(), 32.0, 1e-9);
  double in[4];
  f.inputs(in);
  EXPECT_NEAR(in[3] * 20.0, 32.0, 1e-9);
  tc_offsets o = board_offsets(1);
  EXPECT_NEAR((-in[0]) * TC_INPUT_SCALE - o.t1, sim::type_k_mv(100.0, 32.0), 1e-12);
  f.step(24 * 3600.0);
  EXPECT_EQ(f.cold_junction_c(), 85.0);
  f.p.cold_junction_drift_k_per_h = -40.0;
  EXPECT_EQ(f.cold_junction_c(), -40.0);
}

TEST(Furnace, ThermocoupleErrorsAndFaults) {
  struct Case {
    const char *name;
    void (*set)(FurnaceParams &);
    double t1, t2, dt;  // NAN: channel at the negative rail
  };
  const Case cases[] = {
      {"sound", [](FurnaceParams &) {}, 300, 300, 0},
      {"T1 errors", [](FurnaceParams &p) { p.t1_gain = 0.01, p.t1_offset_c = 2; }, 305, 300, 0},
      {"T2 errors", [](FurnaceParams &p) { p.t2_gain = -0.02, p.t2_offset_c = -1; }, 300, 293, 0},
      {"T1 open", [](FurnaceParams &p) { p.t1_fault = TcFault::Open; }, NAN, 300, 0},
      {"T2 shorted", [](FurnaceParams &p) { p.t2_fault = TcFault::Shorted; }, 300, 25, 0},
      {"dT open", [](FurnaceParams &p) { p.dt_fault = TcFault::Open; }, 300, 300, NAN},
      {"dT shorted", [](FurnaceParams &p) { p.dt_fault = TcFault::Shorted; }, 300, 300, 0},
  };
  for (int device : {1, 2}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " on device " << device);
      FurnaceParams p;
      p.device = device;
      c.set(p);
      Furnace f(p);
      f.reset(300.0);
      double in[4];
      f.inputs(in);
      Reading r = firmware_reads(in, device);
      double want[3] = {c.t1, c.t2, c.dt}, got[3] = {r.t1, r.t2, r.dt};
      for (int ch = 0; ch < 3; ch++) {
        if (isnan(want[ch])) {
          EXPECT_EQ(in[ch], sim::kOpenInput) << "channel " << ch;
        } else {
          // T1 and T2 read as the polynomial reads the junction's type K signal.
          double reads = ch < 2 ? cubic_reads(want[ch]) : want[ch];
          EXPECT_NEAR(got[ch], reads, 0.01) << "channel " << ch;
        }
      }
    }
  }
}

// Drives the furnace along a ramp (a tight controller with loss feed-forward) and integrates the
// differential signal against its baseline while the furnace is within `lead` kelvin of the melting
// point.
struct Scan {
  double area_ks = 0, peak = 0, baseline = 0;
  double held_at = NAN;  // the sample temperature half-way through the melt
  double peak_read_error = 0;
};
Scan ramp(Furnace &f, double from, double to, double k_per_min, double lead) {
  Scan s;
  double rate = (to > from ? 1 : -1) * k_per_min / 60.0, dt = 0.01, sp = from;
  double tm = sim::material(f.p.sample).melt_c;
  bool integrating = false;
  while ((to - sp) * rate > 0) {
    sp += rate * dt;
    double w = f.p.body_j_per_k * rate + f.loss_w() + 2000.0 * (sp - f.furnace_c());
    f.set_drive_fraction(w / f.p.full_power_w);
    f.step(dt);
    double ahead = (f.furnace_c() - tm) * rate / fabs(rate);
    if (ahead > lead) break;
    if (!integrating && ahead >= -lead) {
      integrating = true;
      s.baseline = f.dt_k();
    }
    if (!integrating) continue;
    double d = f.dt_k() - s.baseline;
    s.area_ks += d * dt;
    if (fabs(d) > fabs(s.peak)) {
      s.peak = d;
      s.peak_read_error =
          firmware_reads(f).dt - temp_mv(sim::type_k_mv(f.sample_c(), f.reference_c()));
    }
    if (isnan(s.held_at) && f.melt_fraction() > 0.4 && f.melt_fraction() < 0.6) {
      s.held_at = f.sample_c();
    }
  }
  return s;
}

TEST(Furnace, MeltingPeakAreaIsTheLatentHeat) {
  for (Sample smp : {Sample::Indium, Sample::Tin, Sample::Zinc}) {
    const sim::Material &m = sim::material(smp);
    SCOPED_TRACE(m.name);
    FurnaceParams p;
    p.sample = smp;
    Furnace f(p);
    f.reset(m.melt_c - 40.0);
    double heat_ks = m.latent_j_per_g * p.sample_g / p.crucible_w_per_k;

    Scan up = ramp(f, m.melt_c - 40.0, m.melt_c + 20.0, 10.0, 15.0);
    EXPECT_NEAR(-up.area_ks, heat_ks, 0.02 * heat_ks);
    EXPECT_LT(up.peak, -0.3);
    EXPECT_GT(up.peak, -6.0);
    EXPECT_EQ(up.held_at, m.melt_c);
    EXPECT_NEAR(up.peak_read_error, 0.0, 0.01);
    EXPECT_EQ(f.melt_fraction(), 1.0);

    // Slow enough for the furnace to follow by itself near indium's melting point.
    Scan down = ramp(f, m.melt_c + 20.0, m.melt_c - 20.0, 1.5, 10.0);
    EXPECT_NEAR(down.area_ks, heat_ks, 0.02 * heat_ks) << "freezing gives the heat back";
    EXPECT_GT(down.peak, 0.3);
    EXPECT_EQ(f.melt_fraction(), 0.0);
  }
}

TEST(Furnace, NoSampleNoPeak) {
  FurnaceParams p;
  p.sample = Sample::None;
  Furnace f(p);
  f.reset(100.0);
  Scan up = ramp(f, 100.0, 200.0, 10.0, 40.0);
  EXPECT_LT(fabs(up.peak), 1e-3);
  EXPECT_LT(fabs(up.baseline), 1e-3) << "matched crucibles";
}

TEST(Furnace, SwitchesAndDacDriveTheHeaterOnTheClock) {
  struct Case {
    bool supply, power_n;
    double dac;
    bool dead, stuck;
    double fraction;
  };
  const Case cases[] = {
      {true, false, 5.0, false, false, 1.0},  {true, false, 2.5, false, false, 0.5},
      {true, false, 9.0, false, false, 1.0},  {true, false, 0.0, false, false, 0.0},
      {true, false, -3.0, false, false, 0.0}, {false, false, 5.0, false, false, 0.0},
      {true, true, 5.0, false, false, 0.0},   {true, false, 5.0, true, false, 0.0},
      {false, true, 0.0, false, true, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "supply " << c.supply << " power_n " << c.power_n << " dac "
                                    << c.dac << " dead " << c.dead << " stuck " << c.stuck);
    sim::Board b;
    sim::FrontEnd fe;
    FurnaceParams p;
    p.heater_dead = c.dead;
    p.heater_stuck_on = c.stuck;
    Furnace f(p);
    f.attach(b, fe);
    b.level[14] = c.supply;
    b.level[28] = c.power_n;
    fe.dac_code[0] = dac_code(c.dac);
    b.advance(9999);
    EXPECT_EQ(f.furnace_c(), 25.0) << "nothing happens within a sub-step";
    for (int i = 0; i < 60000; i++) b.advance(1000);
    EXPECT_NEAR(f.heater_w(), c.fraction * p.full_power_w, 0.1);
    double rise = f.furnace_c() - 25.0;
    EXPECT_NEAR(rise, c.fraction * p.full_power_w * 60.0 / p.body_j_per_k, 1.0);
    fe.refresh_inputs();  // as the next conversion would
    EXPECT_NEAR(firmware_reads(fe.input, 1).t2, cubic_reads(f.t2_junction_c()), 0.01);
    EXPECT_NEAR(firmware_reads(fe.input, 1).t1, cubic_reads(f.sample_c()), 0.01);
  }
}

TEST(Furnace, LazyClockMatchesDirectSteps) {
  sim::Board b;
  sim::FrontEnd fe;
  Furnace hooked, direct;
  hooked.attach(b, fe);
  b.level[14] = true;
  fe.dac_code[0] = dac_code(3.0);
  direct.set_drive_fraction(fe.dac_units(0) / 5.0);
  for (int i = 0; i < 100000; i++) b.advance(37);  // 3.7 s in uneven advances
  direct.step(3.7);
  EXPECT_NEAR(hooked.furnace_c(), direct.furnace_c(), 1e-6);
  EXPECT_NEAR(hooked.sample_c(), direct.sample_c(), 1e-6);

  b.now_us = 0;  // a clock set back is followed from there
  b.advance(20000);
  EXPECT_EQ(hooked.furnace_c(), direct.furnace_c());
  b.advance(20000);
  EXPECT_GT(hooked.furnace_c(), direct.furnace_c());
  hooked.detach();
  EXPECT_TRUE(b.on_advance.empty());
}

TEST(Furnace, SeededNoiseIsReproducible) {
  auto series = [](uint64_t seed) {
    sim::Board b;
    sim::FrontEnd fe;
    FurnaceParams p;
    p.noise_units = 0.002;
    p.seed = seed;
    Furnace f(p);
    f.attach(b, fe);
    double clean[4];
    f.inputs(clean);
    std::vector<double> v;
    for (int i = 0; i < 2000; i++) {
      b.advance(10000);
      fe.refresh_inputs();
      for (int ch = 0; ch < 4; ch++) v.push_back(fe.input[ch] - clean[ch]);
    }
    return v;
  };
  std::vector<double> a = series(7), b = series(7), c = series(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  double ss = 0;
  for (double x : a) ss += x * x;
  EXPECT_NEAR(sqrt(ss / a.size()), 0.002, 0.0002);
}

// The firmware, booted on the simulated board with the furnace behind its front end.
class FurnaceOnBoard : public zebtest::Firmware {
 protected:
  Furnace &furnace = rig.furnace;
  void SetUp() override {
    Firmware::SetUp();
    board().trace_on = false;  // long runs: the trace would grow by the million
    rig.add_furnace();
  }
};

TEST_F(FurnaceOnBoard, RecordReadsTheFurnaceOnBothBoards) {
  furnace.reset(350.0);
  for (int device : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "device " << device);
    furnace.p.device = device;
    boot();  // the first scan after start-up is taken unsmoothed
    send_line(device == 1 ? "DEVICE 1" : "DEVICE 2");
    run_passes(3);
    EXPECT_NEAR(tempm_1, cubic_reads(furnace.sample_c()), 0.05);
    EXPECT_NEAR(tempm_2, cubic_reads(furnace.t2_junction_c()), 0.05);
    EXPECT_NEAR(data.ad[0], 0.0, 0.01);
    EXPECT_NEAR(data.ad[5], 25.0, 0.01);
  }
}

TEST_F(FurnaceOnBoard, ProgramHeatsTheFurnace) {
  boot();
  for (double code : {1.0, 3.0, 4.0, 0.0, 13.0}) {
    double arg = code == 3.0 ? 20.0 / 60e6 : code == 4.0 ? 60.0 : 0.0;  // 20 K/min to 60 °C
    send_frame(code, arg);
    run_passes(2);
  }
  for (int i = 0; i < 20; i++) {
    send_frame(CMD_POLL, 0);  // keep-alive
    run_for_ms(20000);
  }
  EXPECT_GT(furnace.furnace_c(), 50.0);
  EXPECT_LT(furnace.furnace_c(), 60.0);
  EXPECT_GT(hpower, 0.0);
  EXPECT_NEAR(tempm_2, cubic_reads(furnace.t2_junction_c()), 0.1);
}

}  // namespace
