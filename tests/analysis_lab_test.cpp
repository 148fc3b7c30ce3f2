// What a lab reports from a run: the board's clock as the time axis, the CSV's metadata, the
// sensitivity file and heats in J/g, the reference table and the user's standards, evaluation
// limits and baselines, blank subtraction and the Kissinger fit of a rate series.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "client/blank.h"
#include "client/board_clock.h"
#include "client/calibration_run.h"
#include "client/compare.h"
#include "client/csv.h"
#include "client/csv_read.h"
#include "client/metadata.h"
#include "client/peaks.h"
#include "client/run_metadata.h"
#include "client/sensitivity.h"
#include "client/standards.h"
#include "sim/furnace.h"
#include "src/protocol_defines.h"

namespace {

zeb::Record record(double mtime_s, bool measuring) {
  zeb::Record r{};
  r.mtime_us = mtime_s * 1e6;
  r.param = measuring ? 1 << REC_BIT_RECORDING : 0;
  return r;
}

// A board that runs 100 times faster than the host: its rows are timed by its own clock, the
// stretch it does not measure by the host's clock at the board's pace, and a measuring clock that
// starts again does not send the axis back.
TEST(BoardClock, FollowsTheBoardNotTheHost) {
  zeb::BoardClock c;
  struct Step {
    double host_s, mtime_s;
    bool measuring;
    double want_t;
  } steps[] = {
      {0.00, 0.0, false, 0.0},   // before MEASUREON: the axis starts at 0
      {0.10, 2.0, true, 0.1},    // measuring begins; the pace is not known: the host's 0.1 s
      {0.20, 12.0, true, 10.1},  // the board's 10 s in the host's 0.1 s
      {0.30, 22.0, true, 20.1},  //
      {0.40, 0.0, false, 30.1},  // MEASUREOFF: the host's 0.1 s at the board's pace of 100
      {0.50, 0.5, true, 40.1},   // measuring again from 0: the axis goes on
      {0.60, 10.5, true, 50.1},  //
      {0.65, 10.5, true, 55.1},  // the same measurement polled again: the host's clock
      {0.70, 20.5, true, 60.1},  // the next one takes the board's clock on
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.host_s);
    EXPECT_NEAR(c.time_of(record(s.mtime_s, s.measuring), s.host_s), s.want_t, 1e-9);
  }
  EXPECT_NEAR(c.pace(), 100.0, 1e-6);
}

TEST(Metadata, WrittenAndReadBackWithTheRows) {
  zeb::Metadata m;
  m.set(zeb::meta::kSample, "tin\nshot");  // a line break cannot end the line early
  m.set(zeb::meta::kMass, "12.3");
  m.set(zeb::meta::kOperator, "");  // not told: not written
  zeb::Row row{};
  row.t_s = 1;
  std::string text = m.lines() + zeb::csv_header() + zeb::csv_row(row);
  EXPECT_EQ(text.compare(0, 35, "# sample: tin shot\n# mass_mg: 12.3\n"), 0) << text;
  std::istringstream in(text);
  std::vector<zeb::Row> rows;
  zeb::Metadata back;
  std::string err;
  ASSERT_TRUE(zeb::read_csv_rows(in, rows, err, &back)) << err;
  ASSERT_EQ(rows.size(), 1u);
  double mg = 0;
  EXPECT_TRUE(back.number(zeb::meta::kMass, mg));
  EXPECT_EQ(mg, 12.3);
  EXPECT_EQ(back.get(zeb::meta::kSample), "tin shot");
  EXPECT_FALSE(back.has(zeb::meta::kOperator));
  // A file of metadata alone has no header.
  std::istringstream only("# sample: x\n");
  EXPECT_FALSE(zeb::read_csv_rows(only, rows, err));
  EXPECT_NE(err.find("no header"), std::string::npos) << err;
}

// Keys keep their first place when set again; a removed one takes its place with it, and the
// keys after it are still found (and replaced in their new places).
TEST(Metadata, ReplacesInPlaceAndRemoves) {
  zeb::Metadata m;
  for (const char *k : {"a", "b", "c", "d"}) m.set(k, std::string("1") + k);
  m.set("b", "");
  m.set("c", "2c");
  m.set("e", "1e");
  m.set("a", "");
  m.set("d", "2d");
  EXPECT_EQ(m.lines(), "# c: 2c\n# d: 2d\n# e: 1e\n");
  EXPECT_EQ(m.get("b"), "");
  EXPECT_EQ(m.get("e"), "1e");
  m.set("b", "back");
  EXPECT_EQ(m.lines(), "# c: 2c\n# d: 2d\n# e: 1e\n# b: back\n");
}

// A file named in a CSV's metadata is kept relative to the CSV's folder and found there once the
// two have moved together; a name kept as given (CSVs written before) is still found from the
// present folder; of two candidates the one with the run's SHA-256 is taken.
TEST(Metadata, NamedFilesTravelWithTheCsv) {
  EXPECT_EQ(zeb::name_for_metadata("/data/cal/sens.csv", "/data/runs/run.csv"), "../cal/sens.csv");
  EXPECT_EQ(zeb::name_for_metadata("/data/runs/./sens.csv", "/data/runs/run.csv"), "sens.csv");
  EXPECT_EQ(zeb::name_for_metadata("/data/cal/sens.csv", ""), "/data/cal/sens.csv");

  char tmpl[] = "/tmp/zeb-named-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (const char *sub : {"/moved", "/moved/runs", "/moved/cal", "/old"})
    ASSERT_EQ(mkdir((dir + sub).c_str(), 0700), 0);
  std::ofstream(dir + "/moved/cal/sens.csv") << "kept";
  std::ofstream(dir + "/old/sens.csv") << "old";
  const std::string csv = dir + "/moved/runs/run.csv";
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  struct Case {
    std::string name, csv, sha256, path, where;
    bool other;
  } cases[] = {
      {"../cal/sens.csv", csv, "", dir + "/moved/cal/sens.csv", "beside the CSV", false},
      {"old/sens.csv", csv, "", "old/sens.csv", "in the present folder", false},
      {dir + "/old/sens.csv", csv, "", dir + "/old/sens.csv", "as named", false},
      {"../cal/sens.csv", csv, zeb::sha256_hex("kept"), dir + "/moved/cal/sens.csv",
       "beside the CSV", false},
      {"../cal/sens.csv", csv, zeb::sha256_hex("changed"), dir + "/moved/cal/sens.csv",
       "beside the CSV", true},
      {"gone.csv", csv, "", "", "", false},
  };
  // Beside the CSV and in the present folder both, with the run's file the second.
  ASSERT_EQ(mkdir((dir + "/moved/runs/cal").c_str(), 0700), 0);
  std::ofstream(dir + "/moved/runs/cal/s2.csv") << "other";
  ASSERT_EQ(mkdir((dir + "/cal").c_str(), 0700), 0);
  std::ofstream(dir + "/cal/s2.csv") << "used";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(
      {"cal/s2.csv", csv, zeb::sha256_hex("used"), "cal/s2.csv", "in the present folder", false});
  for (const Case &c : all) {
    SCOPED_TRACE(c.name + " " + c.sha256.substr(0, 8));
    zeb::NamedFile f = zeb::find_named_file(c.name, c.csv, c.sha256);
    EXPECT_EQ(f.path, c.path);
    EXPECT_EQ(f.where, c.where);
    EXPECT_EQ(f.other_contents, c.other);
  }
  EXPECT_EQ(chdir(here), 0);
  std::filesystem::remove_all(dir);
}

TEST(Metadata, Sha256OfKnownTexts) {
  EXPECT_EQ(zeb::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(zeb::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks: the padding crosses into the second.
  EXPECT_EQ(zeb::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Standards, TableUserStandardsAndMasses) {
  std::vector<zeb::Standard> s;
  std::string err;
  char path[] = "/tmp/zeb-standards-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "# my own\nbismuth 271.4 53.3   # a comment\n\n";
  ASSERT_TRUE(
      zeb::parse_standards("aluminium,lead,my:100.5:20,@" + std::string(path), s, err, "1,2,3,4"))
      << err;
  ASSERT_EQ(s.size(), 4u);
  // Rising in temperature, each with the mass given in its place in the list.
  EXPECT_EQ(s[0].name, "my");
  EXPECT_EQ(s[0].mass_mg, 3);
  EXPECT_EQ(s[1].name, "bismuth");
  EXPECT_EQ(s[1].heat_J_g, 53.3);
  EXPECT_EQ(s[1].mass_mg, 4);
  EXPECT_EQ(s[2].name, "lead");
  EXPECT_NEAR(s[2].reference_C, 327.46, 1e-9);
  EXPECT_EQ(s[2].mass_mg, 2);
  EXPECT_NEAR(s[3].reference_C, 660.323, 1e-9);
  // The simulated furnace melts its samples with the table's heats.
  EXPECT_EQ(sim::material(sim::Sample::Tin).latent_j_per_g, zeb::find_substance("tin")->heat_J_g);

  struct Bad {
    std::string list, masses, has;
  } bad[] = {
      {"copper", "", "unknown standard 'copper'"},
      {"tin,tin", "", "twice"},
      {"my:abc:20", "", "onset 'abc'"},
      {"my:100:-5", "", "heat of fusion '-5'"},
      {"my:100", "", "NAME:ONSET_C:HEAT_J_G"},
      {"tin,zinc", "10,0", "mass '0'"},
      {"tin,zinc", "1,2,3", "3 masses for 2 standards"},
      {"@/nonexistent/file", "", "cannot read the standards file"},
  };
  std::ofstream(path) << "ok 100 10\nbroken 200\n";
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.list);
    EXPECT_FALSE(zeb::parse_standards(b.list, s, err, b.masses));
    EXPECT_NE(err.find(b.has), std::string::npos) << err;
  }
  EXPECT_FALSE(zeb::parse_standards("@" + std::string(path), s, err));
  EXPECT_NE(err.find(":2: expected NAME ONSET_C HEAT_J_G"), std::string::npos) << err;
  unlink(path);
}

TEST(Sensitivity, FileRoundTripInterpolationAndDamage) {
  zeb::Sensitivity s;
  zeb::SensitivityPoint p;
  std::string err;
  ASSERT_TRUE(zeb::sensitivity_point("indium", 156.6, 10, 28.6, -14.3, p, err));
  EXPECT_NEAR(p.Ks_per_J, 50.0, 1e-9);
  s.points.push_back(p);
  ASSERT_TRUE(zeb::sensitivity_point("zinc", 419.5, 5, 108, 32.4, p, err));
  EXPECT_NEAR(p.Ks_per_J, 60.0, 1e-9);
  s.points.push_back(p);
  EXPECT_FALSE(zeb::sensitivity_point("tin", 231.9, NAN, 60.2, 30, p, err));
  EXPECT_NE(err.find("no mass"), std::string::npos);

  zeb::Sensitivity back;
  ASSERT_TRUE(zeb::read_sensitivity(zeb::sensitivity_text(s, "made by a test"), back, err)) << err;
  ASSERT_EQ(back.points.size(), 2u);
  EXPECT_NEAR(back.at(288.05), 55.0, 1e-3);  // half-way
  EXPECT_NEAR(back.at(100), 50.0, 1e-3);     // the ends held beyond the points
  EXPECT_NEAR(back.at(600), 60.0, 1e-3);

  // A peak of 15 K*s (endothermic: negative) of a 10 mg sample at 50 K*s/J: 30 J/g taken up.
  zeb::PeakAnalysis a;
  zeb::Peak pk;
  pk.area_Ks = -15;
  pk.peak_T1 = 156.6;
  a.peaks.push_back(pk);
  zeb::apply_heats(a, 10, back);
  EXPECT_NEAR(a.peaks[0].heat_J_g, 30.0, 1e-3);

  struct Bad {
    const char *name, *text, *has;
  } bad[] = {
      {"empty", "", "no header"},
      {"not one", "a,b\n1,2\n", "line 1: not a sensitivity file"},
      {"no points", "# x\nT_C,sensitivity_K_s_per_J\n", "no calibration point"},
      {"bad number", "T_C,sensitivity_K_s_per_J\n100,50\n200,5x\n", "line 3: bad sensitivity"},
      {"zero", "T_C,sensitivity_K_s_per_J\n100,0\n", "line 2: sensitivity 0"},
      {"falling", "T_C,sensitivity_K_s_per_J\n200,50\n100,50\n", "line 3: temperatures must rise"},
      {"short", "T_C,sensitivity_K_s_per_J\n100\n", "line 2: no sensitivity"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(zeb::read_sensitivity(b.text, back, err));
    EXPECT_NE(err.find(b.has), std::string::npos) << err;
  }
  EXPECT_FALSE(zeb::read_sensitivity_file("/nonexistent/sens.csv", back, err));
  EXPECT_NE(err.find("cannot read the sensitivity file"), std::string::npos) << err;
}

// A heating ramp at 10 K/min whose dT steps by step_K across a peak of known area: the step
// follows the peak's progress, as a changed heat capacity does.
std::vector<zeb::Row> stepped_run(double step_K, double area_Ks, double offset_s = 0,
                                  double blank_curve = 0, unsigned seed = 7) {
  std::vector<zeb::Row> rows;
  const double t_peak = 400, sigma = 12;
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 0.002);
  for (double t = 0; t <= 800; t += 1) {
    zeb::Row r{};
    r.t_s = t + offset_s;
    r.setpoint = 100 + t / 6;
    r.T1 = r.setpoint - 1;
    r.T2 = r.setpoint - 0.5;
    double x = (t - t_peak) / sigma;
    double peak = -area_Ks / (sigma * std::sqrt(2 * M_PI)) * std::exp(-0.5 * x * x);
    double share = 0.5 * std::erfc(-x / std::sqrt(2.0));
    // The instrument's own curve, a function of the set-point, which a blank run shows alone.
    double own = blank_curve * std::sin((r.setpoint - 100) / 40);
    r.dT = 0.1 + own + step_K * share + peak + g(rng);
    r.code = CMD_TO;
    r.running = r.power = r.recording = 1;
    rows.push_back(r);
  }
  return rows;
}

TEST(Evaluation, LimitsAndBaselines) {
  // A peak of 20 K*s on a baseline that steps by 0.3 K: only the sigmoidal baseline gets its area.
  std::vector<zeb::Row> rows = stepped_run(0.3, 20);
  zeb::PeakOptions o;
  o.from_C = 99 + 250 / 6.0;  // 150 s before the peak to 250 s after it, on T1
  o.to_C = 99 + 650 / 6.0;
  struct Case {
    zeb::BaselineKind b;
    double tolerance;
  } cases[] = {{zeb::BaselineKind::Sigmoid, 0.03}, {zeb::BaselineKind::Linear, 1e9}};
  double linear_error = 0, sigmoid_error = 0;
  for (const Case &c : cases) {
    o.baseline = c.b;
    zeb::PeakAnalysis a = zeb::find_peaks(rows, o);
    ASSERT_EQ(a.peaks.size(), 1u) << zeb::render_peaks(a);
    const zeb::Peak &p = a.peaks[0];
    EXPECT_TRUE(p.endothermic);
    EXPECT_NEAR(p.start_t_s, 250, 1.01);
    EXPECT_NEAR(p.end_t_s, 650, 1.01);
    double e = std::fabs(-p.area_Ks - 20) / 20;
    EXPECT_LT(e, c.tolerance) << zeb::to_string(c.b) << " area " << p.area_Ks;
    (c.b == zeb::BaselineKind::Sigmoid ? sigmoid_error : linear_error) = e;
  }
  EXPECT_LT(sigmoid_error * 10, linear_error);
  // A threshold above the peak finds nothing without limits; the default finds it.
  zeb::PeakOptions high;
  high.threshold_K = 1.0;
  EXPECT_EQ(zeb::find_peaks(rows, high).peaks.size(), 0u);
  EXPECT_GE(zeb::find_peaks(rows).peaks.size(), 1u);
}

TEST(Blank, SubtractionKeepsThePeakAndFlattensTheRest) {
  // The blank starts 37 s later on its clock and shows the instrument's curve alone.
  std::vector<zeb::Row> run = stepped_run(0, 20, 0, 0.5), blank = stepped_run(0, 0, 37, 0.5, 8),
                        out;
  size_t unmatched = 99;
  std::string err;
  ASSERT_TRUE(zeb::subtract_blank(run, blank, out, unmatched, err)) << err;
  EXPECT_EQ(unmatched, 0u);
  ASSERT_EQ(out.size(), run.size());
  double worst = 0;
  for (const zeb::Row &r : out)
    if (std::fabs(r.t_s - 400) > 80) worst = std::max(worst, std::fabs(r.dT));
  EXPECT_LT(worst, 0.02);  // the curve of +-0.5 K is gone
  zeb::PeakAnalysis a = zeb::find_peaks(out);
  ASSERT_EQ(a.peaks.size(), 1u) << zeb::render_peaks(a);
  EXPECT_NEAR(-a.peaks[0].area_Ks, 20, 0.4);
  // Without the blank the curve is taken for transitions or spoils the area.
  zeb::PeakAnalysis raw = zeb::find_peaks(run);
  bool spoiled = raw.peaks.size() != 1 || std::fabs(-raw.peaks[0].area_Ks - 20) > 0.4;
  EXPECT_TRUE(spoiled);

  // A blank of another program is refused.
  std::vector<zeb::Row> other = blank;
  for (zeb::Row &r : other) r.code = CMD_HOLD;
  EXPECT_FALSE(zeb::subtract_blank(run, other, out, unmatched, err));
  EXPECT_NE(err.find("does not follow the run's program"), std::string::npos) << err;
}

TEST(Kissinger, ActivationEnergyFromThreeRates) {
  // Peak temperatures made from Ea = 120 kJ/mol: ln(b/Tp^2) = c - Ea/(R Tp).
  const double Ea = 120e3, R = 8.314462618, c = 10;
  std::vector<double> rates = {5, 10, 20}, tp;
  for (double b : rates) {
    double T = 450;  // solve for Tp by fixed-point iteration
    for (int i = 0; i < 200; ++i) T = Ea / R / (c - std::log(b / 60 / (T * T)));
    tp.push_back(T - 273.15);
  }
  zeb::KissingerFit f = zeb::kissinger(rates, tp);
  ASSERT_TRUE(f.ok) << f.reason;
  EXPECT_NEAR(f.Ea_kJ_mol, 120, 0.01);
  EXPECT_NEAR(f.r2, 1, 1e-9);
  EXPECT_FALSE(zeb::kissinger({5, 10}, {200, 205}).ok);
}

}  // namespace
