// The temperature calibration fit: recovering a known slope and offset, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/calibration_fit.h"
#include "client/standards.h"

namespace {

using zeb::CalPoint;

struct Truth {
  double slope, zero;  // what the raw readings really need
};

// The onsets a board would report for the given standards when truth is the correct calibration
// and (s0, z0) is the one in force.
std::vector<CalPoint> onsets(const std::vector<double> &refs, Truth tr, double s0, double z0) {
  std::vector<CalPoint> v;
  for (double ref : refs) {
    double raw = (ref - tr.zero) / tr.slope;
    v.push_back({"std" + std::to_string(v.size()), ref, true, s0 * raw + z0});
  }
  return v;
}

TEST(AnalysisCalibration, RecoversKnownCalibration) {
  struct Case {
    const char *name;
    std::vector<double> refs;
    Truth truth;
    double s0, z0;
    double want_slope, want_zero;
  };
  const double in = zeb::kIndiumC, sn = zeb::kTinC, zn = zeb::kZincC;
  const Case cases[] = {
      // One standard moves only the offset; the slope in force stays.
      {"indium alone, default calibration", {in}, {1.0, -1.5}, 1.0, 0.0, 1.0, -1.5},
      {"tin alone, calibration in force", {sn}, {1.02, 0.5}, 1.02, 2.0, 1.02, 0.5},
      {"indium and tin", {in, sn}, {1.03, -2.5}, 0.98, 1.0, 1.03, -2.5},
      {"three metals", {in, sn, zn}, {0.97, 4.0}, 1.0, 0.0, 0.97, 4.0},
      {"three metals, calibration in force", {zn, in, sn}, {1.1, -8.0}, 1.05, -3.0, 1.1, -8.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CalPoint> pts = onsets(c.refs, c.truth, c.s0, c.z0);
    zeb::CalFit f = zeb::fit_calibration(pts, c.s0, c.z0);
    ASSERT_TRUE(f.ok) << f.reason;
    EXPECT_TRUE(f.reason.empty());
    EXPECT_NEAR(f.slope, c.want_slope, 1e-9);
    EXPECT_NEAR(f.zero, c.want_zero, 1e-9);
    ASSERT_EQ(f.residuals.size(), c.refs.size());
    for (double r : f.residuals) EXPECT_NEAR(r, 0.0, 1e-9);
    EXPECT_NE(zeb::render_fit(pts, f).find("new calibration"), std::string::npos);
  }
}

TEST(AnalysisCalibration, SmallScatterIsAcceptedWithResiduals) {
  std::vector<CalPoint> pts = onsets({zeb::kIndiumC, zeb::kTinC, zeb::kZincC}, {1.0, 0.0}, 1, 0);
  pts[1].measured_C += 0.3;
  zeb::CalFit f = zeb::fit_calibration(pts, 1.0, 0.0);
  ASSERT_TRUE(f.ok) << f.reason;
  EXPECT_GT(f.residuals[1], 0.1);  // the line maps the high tin onset above its melting point
  double sum = f.residuals[0] + f.residuals[1] + f.residuals[2];
  EXPECT_NEAR(sum, 0.0, 1e-9);
}

// The limit holds on both sides of the line. Tin, lead and zinc lie almost evenly apart, so lead's
// onset moved by 2.25 K leaves lead 1.5 K off the fitted line (above or below) and the other two
// within the limit; moved by 1.35 K, 0.9 K off, it is accepted.
TEST(AnalysisCalibration, ResidualLimitHoldsOnBothSides) {
  struct Case {
    double shift_C, want_residual_C;
    bool ok;
  };
  const Case cases[] = {
      {+2.25, +1.5, false}, {-2.25, -1.5, false}, {+1.35, +0.9, true}, {-1.35, -0.9, true}};
  const std::vector<double> refs = {zeb::find_substance("tin")->melt_C,
                                    zeb::find_substance("lead")->melt_C,
                                    zeb::find_substance("zinc")->melt_C};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shift_C);
    std::vector<CalPoint> pts = onsets(refs, {1.0, 0.0}, 1.0, 0.0);
    pts[1].name = "lead";
    pts[1].measured_C += c.shift_C;
    zeb::CalFit f = zeb::fit_calibration(pts, 1.0, 0.0);
    ASSERT_EQ(f.residuals.size(), 3u);
    EXPECT_NEAR(f.residuals[1], c.want_residual_C, 0.01);
    EXPECT_LT(std::fabs(f.residuals[0]), 0.8);
    EXPECT_LT(std::fabs(f.residuals[2]), 0.8);
    EXPECT_EQ(f.ok, c.ok) << f.reason;
    if (c.ok) continue;
    const std::string by = c.want_residual_C > 0 ? "1.50" : "-1.50";
    EXPECT_NE(f.reason.find("lead misses the line by " + by + " C"), std::string::npos) << f.reason;
    EXPECT_EQ(f.slope, 1.0);  // refused: the calibration in force stays
    EXPECT_EQ(f.zero, 0.0);
  }
}

TEST(AnalysisCalibration, RefusesUnsoundFits) {
  struct Case {
    const char *name;
    std::vector<CalPoint> pts;
    const char *reason_has;
  };
  const double in = zeb::kIndiumC, sn = zeb::kTinC, zn = zeb::kZincC;
  std::vector<CalPoint> missing = onsets({in, sn, zn}, {1.0, 1.0}, 1.0, 0.0);
  missing[2].found = false;
  std::vector<CalPoint> scattered = onsets({in, sn, zn}, {1.0, 1.0}, 1.0, 0.0);
  scattered[1].measured_C += 2.5;  // about 1.6 K off the line it pulls towards itself
  const Case cases[] = {
      {"slope far above one", onsets({in, zn}, {1.4, 0.0}, 1.0, 0.0), "slope"},
      {"slope the board would clamp", onsets({in, zn}, {0.7, 10.0}, 1.0, 0.0), "slope"},
      {"zero below the board's floor", onsets({in, zn}, {1.2, -60.0}, 1.0, 0.0), "zero"},
      {"onset not found", missing, "no onset found for std2"},
      {"one standard off the line", scattered, "misses the line"},
      {"the same standard twice", onsets({in, in}, {1.0, 1.0}, 1.0, 0.0), "too close"},
      {"no standard", {}, "no standard"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zeb::CalFit f = zeb::fit_calibration(c.pts, 1.0, 0.0);
    EXPECT_FALSE(f.ok);
    EXPECT_NE(f.reason.find(c.reason_has), std::string::npos) << f.reason;
    EXPECT_EQ(f.slope, 1.0);  // nothing changes
    EXPECT_EQ(f.zero, 0.0);
    EXPECT_NE(zeb::render_fit(c.pts, f).find("fit refused"), std::string::npos);
  }
}

}  // namespace
