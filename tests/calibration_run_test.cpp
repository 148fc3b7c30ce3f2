// The temperature calibration on the simulated board and furnace: the conversion's own error and
// thermocouple errors that the melting standards reveal and one calibration takes out, up to the
// curvature a straight line leaves; the settings on the board afterwards.
#include <gtest/gtest.h>

#include <math.h>

#include <filesystem>

#include "bounded_run.h"
#include "client/calibration_run.h"
#include "client/session.h"
#include "furnace_board.h"
#include "host/flash.h"
#include "sim/furnace.h"
#include "tool_process.h"
#include "tools/common/sim_calibration.h"
#include "tools/common/sim_transport.h"

namespace zebtest {

class CalibrationOnBoard : public FurnaceOnBoard {};

// How far a standard's onset moves between two runs of its program on the simulated furnace.
const double kRunToRunC = 0.1;

TEST_F(CalibrationOnBoard, OneCalibrationTakesOutOffsetAndGainErrors) {
  furnace.p.t1_offset_c = furnace.p.t2_offset_c = 3.0;
  furnace.p.t1_gain = furnace.p.t2_gain = 0.01;
  boot();
  zeb::SimTransport t(link);
  zeb::Session s(t, nullptr);
  std::vector<zeb::Standard> standards;
  std::string err;
  ASSERT_TRUE(zeb::parse_standards("zinc,indium,tin", standards, err)) << err;
  ASSERT_EQ(standards.size(), 3u);
  EXPECT_EQ(standards[0].name, "indium");  // rising melting points

  zeb::CalibrationHooks h;
  h.prepare = zeb::sim_prepare(furnace, s, t);
  h.consent = [](const zeb::CalibrationResult &) { return true; };
  zeb::CalibrationResult c = zeb::run_calibration(s, standards, h, bounded_run(kStandardRunLimitS));
  ASSERT_EQ(c.outcome, zeb::CalOutcome::Applied) << zeb::render_calibration(c);
  ASSERT_EQ(c.fit.residuals.size(), 3u);
  double worst = 0;
  for (size_t i = 0; i < c.points.size(); ++i) {
    const zeb::CalPoint &p = c.points[i];
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(p.found);
    EXPECT_GT(fabs(p.measured_C - p.reference_C), 3.0);
    worst = fmax(worst, fabs(c.fit.residuals[i]));
  }
  // The line cannot follow the polynomial's curvature against type K: about half a kelvin is left.
  EXPECT_GT(worst, 0.3);
  EXPECT_LT(worst, 0.8);
  // Saved: a power-up reads the new values back from the flash.
  sim::boot();
  s.lines(0.5);
  double slope = 0, zero = 0;
  ASSERT_TRUE(zeb::read_temp_calibration(s, slope, zero));
  EXPECT_NEAR(slope, c.fit.slope, 2e-6);
  EXPECT_NEAR(zero, c.fit.zero, 2e-6);
  zeb::Record r;
  ASSERT_TRUE(s.poll(r));
  EXPECT_EQ(r.pa, 0.6);  // the standards' control gain was not saved with the calibration

  // Each standard now reads off by what the fit said it would leave.
  for (size_t i = 0; i < standards.size(); ++i) {
    const zeb::Standard &st = standards[i];
    SCOPED_TRACE(st.name);
    ASSERT_TRUE(h.prepare(st));
    zeb::StandardRun r = zeb::measure_standard(s, st, bounded_run(kStandardRunLimitS));
    ASSERT_TRUE(r.point.found);
    EXPECT_NEAR(r.point.measured_C - st.reference_C, c.fit.residuals[i], kRunToRunC);
    EXPECT_LE(fabs(r.point.measured_C - st.reference_C), fabs(c.fit.residuals[i]) + kRunToRunC);
  }
}

// A sound board, uncalibrated, shows indium about 2.9 K high (the polynomial against type K);
// indium alone moves the offset, after which indium reads at its melting point.
TEST_F(CalibrationOnBoard, IndiumAloneTakesOutTheConversionErrorAtIndium) {
  boot();
  zeb::SimTransport t(link);
  zeb::Session s(t, nullptr);
  zeb::CalibrationHooks h;
  h.prepare = zeb::sim_prepare(furnace, s, t);
  h.consent = [](const zeb::CalibrationResult &) { return true; };
  const zeb::Standard indium = {"indium", zeb::kIndiumC};
  zeb::CalibrationResult c = zeb::run_calibration(s, {indium}, h, bounded_run(kStandardRunLimitS));
  ASSERT_EQ(c.outcome, zeb::CalOutcome::Applied) << zeb::render_calibration(c);
  ASSERT_TRUE(c.points[0].found);
  EXPECT_NEAR(c.points[0].measured_C, 159.5, 0.4);
  EXPECT_EQ(c.fit.slope, 1.0);
  EXPECT_NEAR(c.fit.residuals[0], 0.0, 1e-9);
  // The report gives the residual before the fit and after it.
  const std::string report = zeb::render_calibration(c);
  char before[32];
  snprintf(before, sizeof before, "%.3f", c.points[0].measured_C - zeb::kIndiumC);
  EXPECT_NE(report.find(std::string(before) + "       0.000"), std::string::npos) << report;

  ASSERT_TRUE(h.prepare(indium));
  zeb::StandardRun r = zeb::measure_standard(s, indium, bounded_run(kStandardRunLimitS));
  ASSERT_TRUE(r.point.found);
  EXPECT_NEAR(r.point.measured_C, 156.60, 0.3);
}

TEST_F(CalibrationOnBoard, DeclinedOrRefusedFitChangesNothing) {
  struct Case {
    const char *name;
    double offset_c;  // 60 C puts the program's whole range above the melting point
    bool consent;
    zeb::CalOutcome want;
  };
  const Case cases[] = {
      {"declined", 3, false, zeb::CalOutcome::Declined},
      {"no onset", 60, true, zeb::CalOutcome::Refused},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    furnace.p.t1_offset_c = furnace.p.t2_offset_c = c.offset_c;
    boot();
    zeb::SimTransport t(link);
    zeb::Session s(t, nullptr);
    zeb::CalibrationHooks h;
    h.prepare = zeb::sim_prepare(furnace, s, t);
    h.consent = [&](const zeb::CalibrationResult &) { return c.consent; };
    zeb::CalibrationResult res =
        zeb::run_calibration(s, {{"indium", zeb::kIndiumC}}, h, bounded_run(kStandardRunLimitS));
    EXPECT_EQ(res.outcome, c.want) << zeb::render_calibration(res);
    double slope = 0, zero = 1;
    ASSERT_TRUE(zeb::read_temp_calibration(s, slope, zero));
    EXPECT_EQ(slope, 1.0);
    EXPECT_EQ(zero, 0.0);
    zeb::Record r;
    ASSERT_TRUE(s.poll(r));
    EXPECT_EQ(r.pa, 0.6);
  }
}

// A standard whose onset misses the line by more than the limit, above it or below it, stops the
// calibration before anything is sent. Lead's thermocouple reads off by its own offset while tin
// and zinc read true. The polynomial's curvature alone leaves lead a third of a kelvin below the
// line of the three, so 2.85 K high or 1.65 K low puts it 1.5 K above or below the line, and tin
// and zinc within the limit.
TEST_F(CalibrationOnBoard, StandardOffTheLineOnEitherSideSendsNothing) {
  struct Case {
    double lead_offset_C, want_residual_C;
  };
  for (const Case &cs : {Case{+2.85, +1.5}, Case{-1.65, -1.5}}) {
    SCOPED_TRACE(cs.lead_offset_C);
    boot();
    const std::string saved = slurp(flash_dir + "/calibr.dat");
    zeb::SimTransport t(link);
    zeb::Session s(t, nullptr);
    std::vector<zeb::Standard> standards;
    std::string err;
    ASSERT_TRUE(zeb::parse_standards("tin,lead,zinc", standards, err)) << err;
    auto prepare = zeb::sim_prepare(furnace, s, t);
    zeb::CalibrationHooks h;
    h.prepare = [&](const zeb::Standard &st) {
      furnace.p.t1_offset_c = st.name == "lead" ? cs.lead_offset_C : 0.0;
      return prepare(st);
    };
    bool asked = false;
    h.consent = [&](const zeb::CalibrationResult &) { return asked = true; };
    zeb::CalibrationResult c =
        zeb::run_calibration(s, standards, h, bounded_run(kStandardRunLimitS));
    const std::string report = zeb::render_calibration(c);
    ASSERT_EQ(c.fit.residuals.size(), 3u) << report;
    EXPECT_NEAR(c.fit.residuals[1], cs.want_residual_C, 0.2) << report;
    EXPECT_LT(fabs(c.fit.residuals[0]), 1.0) << report;
    EXPECT_LT(fabs(c.fit.residuals[2]), 1.0) << report;
    EXPECT_EQ(c.outcome, zeb::CalOutcome::Refused) << report;
    EXPECT_NE(c.message.find("lead misses the line"), std::string::npos) << c.message;
    EXPECT_FALSE(asked);
    double slope = 0, zero = 1;
    ASSERT_TRUE(zeb::read_temp_calibration(s, slope, zero));
    EXPECT_EQ(slope, 1.0);
    EXPECT_EQ(zero, 0.0);
    EXPECT_EQ(slurp(flash_dir + "/calibr.dat"), saved);
  }
}

// A flash that cannot take the save: the board says so, its file keeps the old values, and the
// calibration ends as failed rather than "sent and saved".
TEST_F(CalibrationOnBoard, SaveThatFailsFailsTheCalibration) {
  furnace.p.t1_offset_c = furnace.p.t2_offset_c = 3.0;
  boot();
  const std::string old = slurp(flash_dir + "/calibr.dat");
  ASSERT_FALSE(old.empty());
  zeb::SimTransport t(link);
  zeb::Session s(t, nullptr);
  zeb::CalibrationHooks h;
  h.prepare = zeb::sim_prepare(furnace, s, t);
  h.consent = [](const zeb::CalibrationResult &) {
    sim::flash().full = true;
    return true;
  };
  zeb::CalibrationResult c =
      zeb::run_calibration(s, {{"indium", zeb::kIndiumC}}, h, bounded_run(kStandardRunLimitS));
  EXPECT_EQ(c.outcome, zeb::CalOutcome::Failed);
  EXPECT_NE(c.message.find("MS Save failed"), std::string::npos) << c.message;
  EXPECT_EQ(slurp(flash_dir + "/calibr.dat"), old);
}

// zeb-sim --calibrate on a flash whose scratch file's place is taken exits non-zero and says why.
TEST(CalibrateTool, FailedSaveExitsNonZero) {
  char tmpl[] = "/tmp/zeb-cal-save-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, flash = dir + "/flash";
  std::filesystem::create_directories(flash + "/calibr.tmp");
  ToolRun r = run_tool(
      "zeb-sim", {"--calibrate", "indium", "--yes", "--flash", flash, "--tc-offset", "3"}, "", dir);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("could not save"), std::string::npos) << r.out << r.err;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace zebtest
