// The analysis of runs on the simulated board and furnace: the indium peak measured from the CSV
// as the tools write it, and the end reason of runs that are cut short.
#include <gtest/gtest.h>

#include <math.h>

#include <sstream>

#include "bounded_run.h"
#include "client/analysis_output.h"
#include "client/calibration_run.h"
#include "client/csv_read.h"
#include "furnace_board.h"
#include "sim/furnace.h"
#include "sim/thermocouple.h"
#include "src/period.h"
#include "tools/common/sim_calibration.h"
#include "tools/common/sim_transport.h"

namespace zebtest {

class AnalysisOnBoard : public FurnaceOnBoard {};

struct LineFit {
  double a = 0, b = 0;  // y = a + b t
  double at(double t) const { return a + b * t; }
};

LineFit fit(const std::vector<zeb::Row> &rows, size_t lo, size_t hi) {
  double n = 0, mt = 0, my = 0;
  for (size_t i = lo; i <= hi; ++i, ++n) mt += rows[i].t_s, my += rows[i].dT;
  mt /= n, my /= n;
  double stt = 0, sty = 0;
  for (size_t i = lo; i <= hi; ++i) {
    stt += (rows[i].t_s - mt) * (rows[i].t_s - mt);
    sty += (rows[i].t_s - mt) * (rows[i].dT - my);
  }
  LineFit f;
  f.b = sty / stt;
  f.a = my - f.b * mt;
  return f;
}

TEST_F(AnalysisOnBoard, IndiumOnsetAndAreaAgreeWithAPlainTangentConstruction) {
  boot();
  zeb::SimTransport t(link);
  zeb::Session s(t, nullptr);
  const zeb::Standard indium{"indium", zeb::kIndiumC};
  ASSERT_TRUE(zeb::sim_prepare(furnace, s, t)(indium));
  std::stringstream csv;
  zeb::RunOptions o = bounded_run(kStandardRunLimitS);
  o.csv = &csv;
  ASSERT_EQ(s.run(zeb::standard_program(indium), o).end, zeb::RunEnd::Finished);
  std::vector<zeb::Row> rows;
  std::string err;
  ASSERT_TRUE(zeb::read_csv_rows(csv, rows, err)) << err;

  zeb::RunAnalysis a = zeb::analyse_rows(rows);
  ASSERT_EQ(a.peaks.peaks.size(), 1u) << zeb::render_analysis(a);
  const zeb::Peak &p = a.peaks.peaks[0];
  ASSERT_TRUE(p.endothermic);
  ASSERT_TRUE(p.onset_found);

  // Where the uncalibrated board shows indium's melting point: the polynomial's reading of the
  // type K signal, about 2.9 K high.
  const double melt = temp_mv(sim::type_k_mv(sim::material(sim::Sample::Indium).melt_c, 25.0)) + 25;
  // Baseline: the heating rows from 20 C to 3 C below the melting point, all on the 10 K/min ramp.
  size_t b0 = 0, b1 = 0, m = 0;
  while (rows[b0].T1 < melt - 20 || rows[b0].setpoint < rows[b0].T1) ++b0;
  for (b1 = b0; rows[b1 + 1].T1 < melt - 3; ++b1) {
  }
  LineFit base = fit(rows, b0, b1);
  for (size_t i = b1; i < rows.size() && rows[i].T1 < melt + 10; ++i)
    if (rows[i].dT < rows[m].dT || m < b1) m = i;
  // Tangent at the steepest point of the leading flank, from five-row line fits.
  size_t steep = b1 + 2;
  double steepest = 0;
  for (size_t i = b1 + 2; i + 2 <= m; ++i) {
    double k = fit(rows, i - 2, i + 2).b;
    if (k < steepest) steepest = k, steep = i;
  }
  LineFit tan = fit(rows, steep - 2, steep + 2);
  double t_on = (tan.a - base.a) / (base.b - tan.b);
  size_t j = b1;
  while (rows[j + 1].t_s < t_on) ++j;
  double on_T1 = rows[j].T1 + (rows[j + 1].T1 - rows[j].T1) * (t_on - rows[j].t_s) /
                                  (rows[j + 1].t_s - rows[j].t_s);
  EXPECT_NEAR(p.onset_T1, on_T1, 0.5);
  EXPECT_NEAR(on_T1, melt, 1.0);

  double area = 0;
  for (size_t i = b1; i + 1 < rows.size() && rows[i].t_s < rows[m].t_s + 60; ++i)
    area += 0.5 * (rows[i].dT - base.at(rows[i].t_s) + rows[i + 1].dT - base.at(rows[i + 1].t_s)) *
            (rows[i + 1].t_s - rows[i].t_s);
  EXPECT_LT(area, 0);
  EXPECT_NEAR(p.area_Ks, area, 0.05 * fabs(area));
}

// A transport whose link goes dead at a given time: nothing sent arrives, nothing comes back.
class DeadAfter : public zeb::Transport {
 public:
  DeadAfter(zeb::Transport &t, double dead_at) : t_(t), dead_at_(dead_at) {}
  void send(const std::string &b) override {
    if (now() < dead_at_) t_.send(b);
  }
  std::string receive(double timeout_s) override {
    if (now() < dead_at_) return t_.receive(timeout_s);
    t_.wait(timeout_s);
    return "";
  }
  double now() override { return t_.now(); }
  void wait(double s) override { t_.wait(s); }

 private:
  zeb::Transport &t_;
  double dead_at_;
};

TEST_F(AnalysisOnBoard, RunsCutShortEndWithTheirReasonInTheReport) {
  struct Case {
    const char *name;
    double dead_at_s, interrupt_at_s, max_time_s;
    zeb::RunEndReason want;
  };
  const Case cases[] = {
      {"finished", 1e9, 1e9, kStandardRunLimitS, zeb::RunEndReason::Finished},
      {"link lost mid-run", 60, 1e9, kStandardRunLimitS, zeb::RunEndReason::LinkLost},
      {"Ctrl-C", 1e9, 60, kStandardRunLimitS, zeb::RunEndReason::UserStop},
      {"time limit", 1e9, 1e9, 60, zeb::RunEndReason::TimeLimit},
  };
  zeb::Program p;
  std::vector<std::string> errors;
  ASSERT_TRUE(zeb::parse_program(
      "PA 15\nCODE 28 0.05\nTP0\nPROGRAM\nRATE 10 K/min\nTO 60\nHOLD 30 s\nFINISH\n", "t.zeb", p,
      errors));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    furnace.reset(25);
    boot();  // each run on a cold furnace and a board fresh from power-up
    zeb::SimTransport sim_t(link);
    const double t0 = sim_t.now();
    DeadAfter t(sim_t, t0 + c.dead_at_s);
    zeb::Session s(t, nullptr);
    zeb::RunOptions o;
    o.max_time_s = c.max_time_s;
    o.interrupted = [&] { return t.now() >= t0 + c.interrupt_at_s; };
    zeb::RunResult res = s.run(p, o);
    zeb::RunAnalysis a = zeb::analyse_rows(res.rows, zeb::report_inputs(res, p));
    EXPECT_EQ(a.report.end, c.want) << zeb::render_analysis(a);
    EXPECT_NE(zeb::render_analysis(a).find(zeb::to_string(c.want)), std::string::npos);
  }
}

}  // namespace zebtest
