// The run report: how a run ended, from crafted records, and the per-segment ramp figures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "client/run_report.h"

namespace {

using zeb::Row;
using zeb::RunEndReason;

Row power_up_row(double t) {
  Row r{};
  r.t_s = t;
  r.T1 = r.T2 = 24.0;
  r.setpoint = 15.0;
  r.code = 2;
  return r;
}

// Idle rows, a heating ramp 25 -> 125 C at 10 K/min with T2 following at 9.5 K/min, a 60 s hold,
// and the finished state; one row a second.
std::vector<Row> finished_run() {
  std::vector<Row> v;
  for (double t = 0; t < 5; ++t) v.push_back(power_up_row(t));
  for (double t = 0; t <= 600; ++t) {
    Row r = power_up_row(5 + t);
    r.setpoint = 25 + t / 6;
    r.T2 = 25 + 9.5 * t / 60;
    r.T1 = r.T2 - 1;
    r.code = 4;
    r.running = r.power = r.recording = 1;
    r.heater = 0.3;
    v.push_back(r);
  }
  for (double t = 1; t <= 60; ++t) {
    Row r = v.back();
    r.t_s += 1;
    r.code = 2;
    r.T2 = 125;
    v.push_back(r);
  }
  for (double t = 1; t <= 10; ++t) {
    Row r = v.back();
    r.t_s += 1;
    r.running = 0;
    v.push_back(r);
  }
  return v;
}

std::vector<Row> cut_at(std::vector<Row> v, double t) {
  while (!v.empty() && v.back().t_s > t) v.pop_back();
  return v;
}

TEST(AnalysisReport, EndReasons) {
  struct Case {
    const char *name;
    std::vector<Row> rows;
    zeb::ReportInputs in;
    RunEndReason want;
    double want_t;
  };
  std::vector<Row> restarted = cut_at(finished_run(), 300);
  for (double t = 301; t < 310; ++t) restarted.push_back(power_up_row(t));
  std::vector<Row> clock_reset = cut_at(finished_run(), 300);
  for (double t = 0; t < 5; ++t) clock_reset.push_back(power_up_row(t));
  clock_reset.back().running = 0;
  std::vector<Row> silent = cut_at(finished_run(), 200);
  for (Row r : cut_at(finished_run(), 400)) {
    if (r.t_s < 256) continue;  // 56 s without a poll, then the permission is gone
    r.power = 0;
    r.heater = 0;
    silent.push_back(r);
  }
  // The program's POWER 0 between the ramp and a hold: the segment changes where it drops.
  std::vector<Row> programmed = cut_at(finished_run(), 255);
  for (Row r : cut_at(finished_run(), 400)) {
    if (r.t_s < 256) continue;
    r.code = 2;
    r.hold_left_s = 400 - r.t_s;
    r.power = 0;
    r.heater = 0;
    programmed.push_back(r);
  }
  std::vector<Row> hot = finished_run();
  for (Row &r : hot) {
    if (r.t_s >= 500 && r.t_s < 520) {
      r.T1 = 601;
      r.heater = 0;
    }
  }
  // A program of holds alone neither moves the set-point nor powers the heater: its end looks like
  // the power-up state, and is the program's end.
  std::vector<Row> holds_only;
  for (double t = 0; t < 30; ++t) {
    holds_only.push_back(power_up_row(t));
    holds_only.back().running = t >= 5 && t < 25;
  }
  // Read from a CSV without the heater column: a hot stretch tells nothing of a cut.
  std::vector<Row> hot_heater_unknown = hot;
  for (Row &r : hot_heater_unknown) r.heater = NAN;
  zeb::ReportInputs user, lost, power_off_programmed;
  user.has_session_end = true;
  user.session_end = RunEndReason::UserStop;
  lost.session_end_t_s = 330;
  power_off_programmed.program = {{3, 10 / 60e6}, {4, 125}, {32, 0}, {2, 60e6}};

  const Case cases[] = {
      {"program finished", finished_run(), {}, RunEndReason::Finished, 666},
      {"user stop from the session", cut_at(finished_run(), 300), user, RunEndReason::UserStop,
       300},
      {"records stop long before the session", cut_at(finished_run(), 300), lost,
       RunEndReason::LinkLost, 300},
      {"records stop, reason unknown",
       cut_at(finished_run(), 300),
       {},
       RunEndReason::Incomplete,
       300},
      {"power-up state mid-run", restarted, {}, RunEndReason::BoardRestarted, 301},
      {"clock starts again", clock_reset, {}, RunEndReason::BoardRestarted, 0},
      {"permission dropped by silence", silent, {}, RunEndReason::PowerWithdrawn, 256},
      {"permission dropped by the program", programmed, power_off_programmed,
       RunEndReason::Incomplete, 400},
      // Within one ramp no POWER 0 can have dropped it, whatever the program holds further on.
      {"permission dropped mid-ramp, POWER 0 later in the program", silent, power_off_programmed,
       RunEndReason::PowerWithdrawn, 256},
      {"over-temperature cut", hot, {}, RunEndReason::OverTemperature, 500},
      {"holds only, never powered", holds_only, {}, RunEndReason::Finished, 25},
      {"hot, heater not recorded", hot_heater_unknown, {}, RunEndReason::Finished, 666},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zeb::RunReport r = zeb::make_report(c.rows, c.in);
    EXPECT_EQ(r.end, c.want) << zeb::render_report(r);
    EXPECT_DOUBLE_EQ(r.end_t_s, c.want_t);
    EXPECT_NE(zeb::render_report(r).find(zeb::to_string(c.want)), std::string::npos);
  }
}

TEST(AnalysisReport, SegmentRatesAndLag) {
  std::vector<Row> v = finished_run();
  // A cooling ramp straight after the heating one, at 5 K/min, T2 2 K above the set-point.
  std::vector<Row> tail(v.end() - 70, v.end());
  v.erase(v.end() - 70, v.end());
  for (double t = 1; t <= 120; ++t) {
    Row r = v.back();
    r.t_s += 1;
    r.setpoint -= 5.0 / 60;
    r.T2 = r.setpoint + 2;
    v.push_back(r);
  }
  for (Row r : tail) {
    r.t_s += 120;
    r.setpoint = v.back().setpoint;
    r.T2 = r.setpoint;
    v.push_back(r);
  }

  struct Case {
    const char *name;
    std::vector<zeb::ProgramEntry> program;
    bool from_program;
  };
  const Case cases[] = {
      {"rates from the set-point", {}, false},
      {"rates from the program", {{3, 10 / 60e6}, {4, 125}, {3, 5 / 60e6}, {4, 115}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zeb::ReportInputs in;
    in.program = c.program;
    zeb::RunReport r = zeb::make_report(v, in);
    ASSERT_EQ(r.segments.size(), 5u) << zeb::render_report(r);  // idle, heat, cool, hold, done
    const zeb::SegmentStats &heat = r.segments[1], &cool = r.segments[2];
    EXPECT_EQ(heat.direction, 1);
    EXPECT_EQ(cool.direction, -1);
    EXPECT_EQ(heat.requested_from_program, c.from_program);
    EXPECT_NEAR(heat.requested_K_min, 10.0, 1e-6);
    EXPECT_NEAR(heat.achieved_K_min, 9.5, 1e-6);
    EXPECT_NEAR(heat.lag_mean_K, 2.5, 1e-6);  // grows linearly from 0 to 5 K
    EXPECT_NEAR(heat.lag_max_K, 5.0, 1e-6);
    EXPECT_NEAR(cool.requested_K_min, -5.0, 1e-6);
    EXPECT_NEAR(cool.achieved_K_min, -5.0, 1e-6);
    EXPECT_NEAR(cool.lag_mean_K, -2.0, 1e-6);
    EXPECT_TRUE(std::isnan(r.segments[3].requested_K_min));
  }
}

// T2 far behind the set-point where the heater was meant to follow it is named, with where, and
// the end says so beside its reason; a furnace cooling more slowly than asked, or left to cool by
// the program's POWER 0 or by its tripped protection, is not.
TEST(AnalysisReport, AFurnaceThatDidNotFollowIsNamed) {
  auto with = [](std::vector<Row> v, double from_s, const std::function<void(Row &)> &change) {
    for (Row &r : v)
      if (r.t_s >= from_s) change(r);
    return v;
  };
  std::vector<Row> ramp = finished_run();
  auto ramp_only = [](Row &r) { return r.code == 4; };
  std::vector<Row> stuck = with(ramp, 100, [&](Row &r) {
    if (ramp_only(r)) r.T2 = 30;  // the heater does nothing from 100 s on
  });
  std::vector<Row> slow_cooling = with(ramp, 0, [](Row &r) {
    if (r.code == 4) r.setpoint = 250 - (r.t_s - 5) / 6, r.T2 = r.setpoint + 90;
  });
  std::vector<Row> cooled_by_program = cut_at(ramp, 255);
  for (Row r : cut_at(ramp, 400)) {
    if (r.t_s < 256) continue;
    r.code = 2;
    r.hold_left_s = 400 - r.t_s;
    r.power = 0;
    r.T2 = 20;
    cooled_by_program.push_back(r);
  }
  std::vector<Row> tripped = with(stuck, 100, [](Row &r) { r.protection = 1; });
  zeb::ReportInputs plain, program, strict;
  program.program = {{3, 10 / 60e6}, {4, 125}, {32, 0}, {2, 60e6}};
  strict.max_lag_K = 4;
  struct Case {
    const char *name;
    std::vector<Row> rows;
    zeb::ReportInputs in;
    std::string not_followed;  // empty: followed
  } cases[] = {
      {"followed", ramp, plain, ""},
      {"T2 stuck on the ramp", stuck, plain, "T2 95.0 K behind at 605.0 s"},
      {"a bound of the caller's", ramp, strict, "T2 5.0 K behind at 605.0 s"},
      {"cooling more slowly than asked", slow_cooling, plain, ""},
      {"cooling after the program's POWER 0", cooled_by_program, program, ""},
      {"cooling after the protection tripped", tripped, plain, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zeb::RunReport r = zeb::make_report(c.rows, c.in);
    EXPECT_EQ(r.not_followed, c.not_followed) << zeb::render_report(r);
    std::string text = zeb::render_report(r);
    size_t end_line = text.find("\nend: ") + 1, end_end = text.find('\n', end_line);
    std::string end = text.substr(end_line, end_end - end_line);
    EXPECT_EQ(end.find(", but the furnace did not follow the program: " + c.not_followed) !=
                  std::string::npos,
              !c.not_followed.empty())
        << end;
    EXPECT_EQ(text.find("the furnace did not follow the program: " + c.not_followed +
                        " (segment 2, heat)") != std::string::npos,
              !c.not_followed.empty())
        << text;
  }
}

}  // namespace
