// Peaks on cooling: a freezing peak is found on a falling set-point and in the cool-down wait,
// marked exothermic, and measured against the melting peak of the heating ramp for its
// undercooling.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "client/analysis_output.h"
#include "client/peaks.h"

namespace {

const int kCodeTo = 4, kCodeCoolWait = 30;

// A transition whose deviation rises linearly from its onset for rise_s and then decays.
struct Transition {
  double onset_C;
  double height_K;  // signed: negative is endothermic
};

// Rows every second while T1 runs linearly from `from` to `to` at rate K/s; the set-point moves
// with it, or, in the cool-down wait, stands at `to`.
void segment(std::vector<zeb::Row> &rows, int code, double from, double to, double rate,
             const std::vector<Transition> &tr, std::mt19937 &rng) {
  std::normal_distribution<double> noise(0.0, 0.004);
  double t0 = rows.empty() ? 0 : rows.back().t_s + 1, sign = to > from ? 1 : -1;
  double len = std::fabs(to - from) / rate;
  for (double s = 0; s <= len; s += 1) {
    zeb::Row r{};
    r.t_s = t0 + s;
    r.T1 = from + sign * rate * s;
    r.T2 = r.T1;
    r.setpoint = code == kCodeCoolWait ? to : r.T1 + sign;
    r.code = code;
    r.running = r.power = r.recording = 1;
    r.dT = -sign * 0.02 + noise(rng);
    for (const Transition &x : tr) {
      double since = (r.T1 - x.onset_C) * sign / rate;  // seconds after the onset
      if (since < 0) continue;
      r.dT += since < 20 ? x.height_K * since / 20 : x.height_K * std::exp(-(since - 20) / 12);
    }
    rows.push_back(r);
  }
}

struct Case {
  const char *name;
  std::vector<Transition> melting, freezing;
  bool freezing_in_cool_wait;
  bool paired;
  double undercooling_K;
  int melting_peak;  // index of the peak it is measured against
};

TEST(AnalysisCooling, FreezingPeakAndItsUndercooling) {
  const Case cases[] = {
      {"indium-like, freezing in the cool-down wait",
       {{156.6, -1.5}},
       {{154.6, 1.2}},
       true,
       true,
       2.0,
       0},
      {"freezing on the falling set-point", {{156.6, -1.5}}, {{155.9, 1.2}}, false, true, 0.7, 0},
      {"no melting peak to compare with", {}, {{154.6, 1.2}}, true, false, 0, -1},
      {"melting peak too far off", {{100.0, -1.5}}, {{170.0, 1.2}}, true, false, 0, -1},
      {"the nearest of two melting peaks",
       {{120.0, -1.0}, {160.0, -1.5}},
       {{157.0, 1.2}},
       true,
       true,
       3.0,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(5);
    std::vector<zeb::Row> rows;
    segment(rows, kCodeTo, 90, 200, 10.0 / 60, c.melting, rng);
    if (c.freezing_in_cool_wait) {
      segment(rows, kCodeTo, 200, 180, 3.0 / 60, {}, rng);
      segment(rows, kCodeCoolWait, 180, 90, 2.0 / 60, c.freezing, rng);
    } else {
      segment(rows, kCodeTo, 200, 90, 3.0 / 60, c.freezing, rng);
    }
    zeb::PeakOptions both;
    both.heating_only = false;
    zeb::PeakAnalysis a = zeb::find_peaks(rows, both);
    ASSERT_EQ(a.peaks.size(), c.melting.size() + 1) << zeb::render_peaks(a);
    EXPECT_EQ(a.ramps, 2);
    for (size_t i = 0; i < c.melting.size(); i++) {
      EXPECT_TRUE(a.peaks[i].endothermic);
      EXPECT_FALSE(a.peaks[i].cooling);
      EXPECT_FALSE(a.peaks[i].undercooling_found);
    }
    const zeb::Peak &f = a.peaks.back();
    EXPECT_FALSE(f.endothermic);
    EXPECT_TRUE(f.cooling);
    ASSERT_TRUE(f.onset_found);
    EXPECT_NEAR(f.onset_T1, c.freezing[0].onset_C, 0.2);
    EXPECT_EQ(f.undercooling_found, c.paired);
    EXPECT_EQ(f.melting_peak, c.melting_peak);
    if (c.paired) {
      EXPECT_NEAR(f.undercooling_K, c.undercooling_K, 0.3);
    }
    // The calibration's search, on heating alone, does not see it.
    EXPECT_EQ(zeb::find_peaks(rows).peaks.size(), c.melting.size());
  }
}

// What the peak table, the report and the peaks file say of a freezing peak.
TEST(AnalysisCooling, OutputsNameTheRampAndTheUndercooling) {
  zeb::RunAnalysis a;
  zeb::Peak melt, freeze;
  melt.endothermic = true;
  melt.onset_found = true;
  melt.onset_T1 = 156.54;
  freeze.cooling = true;
  freeze.onset_found = true;
  freeze.onset_T1 = 154.85;
  freeze.undercooling_found = true;
  freeze.undercooling_K = 1.69;
  freeze.melting_peak = 0;
  a.peaks.peaks = {melt, freeze};
  a.peaks.ramps = 2;

  std::string table = zeb::render_peaks(a.peaks);
  EXPECT_NE(table.find("  1  endothermic  heat      156.54"), std::string::npos) << table;
  EXPECT_NE(table.find("  2  exothermic   cool      154.85"), std::string::npos) << table;
  EXPECT_NE(table.find("1.69\n"), std::string::npos) << table;
  EXPECT_NE(zeb::render_analysis(a).find("#2 freezes on cooling with onset 154.85 C, 1.69 K below "
                                         "the melting onset 156.54 C of #1 (undercooling)"),
            std::string::npos);

  std::string csv = zeb::peaks_csv(a.peaks);
  std::string header = csv.substr(0, csv.find('\n'));
  EXPECT_EQ(header.substr(header.rfind("baseline_slope_K_s")),
            "baseline_slope_K_s,ramp,undercooling_K,melting_peak,peak_T2_C,baseline,heat_J_g,"
            "sensitivity_K_s_per_J");
  EXPECT_NE(csv.find(",heating,,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",cooling,1.6900,1,"), std::string::npos) << csv;
}

}  // namespace
