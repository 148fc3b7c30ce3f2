// Peak analysis on synthetic runs: a linear T1 ramp with dT peaks of known onset and area.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "client/peaks.h"

namespace {

const double kPi = 3.14159265358979323846;

struct Shape {
  bool gaussian;  // else a linear rise from onset to the extremum and an exponential return
  double t_onset_or_peak;  // gaussian: time of the extremum; else the true onset time
  double height;           // signed: negative is endothermic
  double width_s;          // gaussian sigma, or the length of the linear rise
  double tau_s;            // decay time of the asymmetric return
};

double shape_at(const Shape &s, double t) {
  if (s.gaussian) {
    double x = (t - s.t_onset_or_peak) / s.width_s;
    return s.height * std::exp(-0.5 * x * x);
  }
  double t0 = s.t_onset_or_peak, t1 = t0 + s.width_s;
  if (t < t0) return 0;
  if (t < t1) return s.height * (t - t0) / s.width_s;
  return s.height * std::exp(-(t - t1) / s.tau_s);
}

// The tangent construction done on the noise-free curve: for a Gaussian the steepest leading point
// is one sigma before the extremum and the tangent there meets the baseline two sigmas before it.
double true_onset_t(const Shape &s) {
  return s.gaussian ? s.t_onset_or_peak - 2 * s.width_s : s.t_onset_or_peak;
}

double true_area(const Shape &s) {
  if (s.gaussian) return s.height * s.width_s * std::sqrt(2 * kPi);
  return s.height * (s.width_s / 2 + s.tau_s);
}

const double kT0 = 100, kRate = 10.0 / 60;  // T1 in degrees C, K per second

double T1_of(double t) { return kT0 + kRate * t; }

// dT on a baseline of base_K + drift_K_s * t (sloping unless asked otherwise).
std::vector<zeb::Row> ramp_run(const std::vector<Shape> &shapes, double noise, unsigned seed,
                               double length_s = 900, double dt_s = 1.0, double base_K = 0.2,
                               double drift_K_s = 0.0004) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  std::vector<zeb::Row> rows;
  for (double t = 0; t <= length_s; t += dt_s) {
    zeb::Row r{};
    r.t_s = t;
    r.T1 = T1_of(t);
    r.T2 = r.T1 + 3;
    r.setpoint = r.T2 + 1;
    r.dT = base_K + drift_K_s * t + gauss(rng);
    for (const Shape &s : shapes) r.dT += shape_at(s, t);
    r.code = 4;
    r.running = r.power = r.recording = 1;
    rows.push_back(r);
  }
  return rows;
}

// The analysis found exactly the one transition of shape s: its onset within 0.2 K, its area
// within the fraction area_frac.
void expect_only_peak(const zeb::PeakAnalysis &a, const Shape &s, double area_frac) {
  ASSERT_EQ(a.peaks.size(), 1u) << zeb::render_peaks(a);
  ASSERT_TRUE(a.peaks[0].onset_found);
  EXPECT_NEAR(a.peaks[0].onset_T1, T1_of(true_onset_t(s)), 0.2);
  EXPECT_NEAR(a.peaks[0].area_Ks, true_area(s), area_frac * std::fabs(true_area(s)));
}

struct OneCase {
  const char *name;
  Shape shape;
  double noise;
};

TEST(AnalysisPeaks, SinglePeakOnsetPeakAreaDirection) {
  const OneCase cases[] = {
      {"gaussian endothermic", {true, 400, -1.5, 15, 0}, 0.01},
      {"gaussian exothermic", {true, 500, 0.8, 20, 0}, 0.01},
      {"melting-like endothermic", {false, 380, -2.0, 25, 15}, 0.01},
      {"narrow gaussian", {true, 450, -0.6, 6, 0}, 0.005},
  };
  for (const OneCase &c : cases) {
    SCOPED_TRACE(c.name);
    zeb::PeakAnalysis a = zeb::find_peaks(ramp_run({c.shape}, c.noise, 7));
    ASSERT_EQ(a.peaks.size(), 1u) << zeb::render_peaks(a);
    const zeb::Peak &p = a.peaks[0];
    EXPECT_EQ(p.endothermic, c.shape.height < 0);
    ASSERT_TRUE(p.onset_found);
    EXPECT_NEAR(p.onset_T1, T1_of(true_onset_t(c.shape)), 0.2);
    double t_peak =
        c.shape.gaussian ? c.shape.t_onset_or_peak : c.shape.t_onset_or_peak + c.shape.width_s;
    EXPECT_NEAR(p.peak_T1, T1_of(t_peak), 0.5);
    EXPECT_NEAR(p.area_Ks, true_area(c.shape), 0.02 * std::fabs(true_area(c.shape)));
    // Smoothing rounds the sharp apex of the melting-like shape off a little.
    EXPECT_NEAR(p.height_K, c.shape.height, 0.1 * std::fabs(c.shape.height));
  }
}

// A large melting peak near the end of a short ramp with a flat, quiet baseline (a standard's run
// that starts hot): a line through every row is pulled so far towards the peak that every quiet
// row lies beyond the threshold from it.
TEST(AnalysisPeaks, LargePeakOnAShortQuietRamp) {
  const Shape melt{false, 240, -3.5, 20, 8};
  expect_only_peak(zeb::find_peaks(ramp_run({melt}, 0.003, 11, 300, 1.0, -0.03, 0.0)), melt, 0.03);
}

// At the start of a ramp the furnace and the sample settle into the new rate: dT starts off its
// baseline and creeps back to it (the more so the larger the sample). That is no transition; the
// melting peak later on the ramp is the only one.
TEST(AnalysisPeaks, TheRampsStartUpHookIsNoTransition) {
  const Shape melt{false, 380, -2.0, 25, 15};
  std::vector<zeb::Row> rows = ramp_run({melt}, 0.01, 5);
  for (zeb::Row &r : rows) r.dT += -0.4 * std::exp(-r.t_s / 20);
  expect_only_peak(zeb::find_peaks(rows), melt, 0.02);
}

TEST(AnalysisPeaks, TwoPeaksInOrder) {
  Shape melt{false, 250, -1.2, 20, 12}, cryst{true, 650, 0.9, 12, 0};
  zeb::PeakAnalysis a = zeb::find_peaks(ramp_run({melt, cryst}, 0.01, 3));
  ASSERT_EQ(a.peaks.size(), 2u) << zeb::render_peaks(a);
  EXPECT_TRUE(a.peaks[0].endothermic);
  EXPECT_FALSE(a.peaks[1].endothermic);
  EXPECT_NEAR(a.peaks[0].onset_T1, T1_of(true_onset_t(melt)), 0.2);
  EXPECT_NEAR(a.peaks[1].onset_T1, T1_of(true_onset_t(cryst)), 0.2);
  EXPECT_NEAR(a.peaks[0].area_Ks, true_area(melt), 0.02 * std::fabs(true_area(melt)));
  EXPECT_NEAR(a.peaks[1].area_Ks, true_area(cryst), 0.02 * std::fabs(true_area(cryst)));
  EXPECT_NE(zeb::render_peaks(a).find("endothermic"), std::string::npos);
}

TEST(AnalysisPeaks, PureNoiseHasNoPeak) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    zeb::PeakAnalysis a = zeb::find_peaks(ramp_run({}, 0.02, seed, 1800, 0.5));
    EXPECT_EQ(a.ramps, 1);
    EXPECT_TRUE(a.peaks.empty()) << zeb::render_peaks(a);
    EXPECT_NEAR(a.noise_K, 0.02, 0.004);
  }
}

// Only heating ramps are searched unless cooling is asked for; a hold is never searched.
TEST(AnalysisPeaks, CoolingRampsOnlyOnRequest) {
  std::vector<zeb::Row> rows = ramp_run({}, 0.005, 9, 600);
  std::vector<zeb::Row> down = ramp_run({{true, 300, 1.0, 15, 0}}, 0.005, 10, 600);
  double top = rows.back().setpoint;
  for (zeb::Row r : down) {  // the same shape mirrored in temperature, with an exothermic peak
    r.t_s += 601;
    r.setpoint = 2 * top - r.setpoint;
    r.T1 = 2 * top - r.T1;
    rows.push_back(r);
  }
  EXPECT_TRUE(zeb::find_peaks(rows).peaks.empty());
  zeb::PeakOptions both;
  both.heating_only = false;
  zeb::PeakAnalysis a = zeb::find_peaks(rows, both);
  EXPECT_EQ(a.ramps, 2);
  ASSERT_EQ(a.peaks.size(), 1u);
  EXPECT_FALSE(a.peaks[0].endothermic);
  EXPECT_NEAR(a.peaks[0].onset_t_s, 601 + 300 - 30, 1.2);
}

}  // namespace
