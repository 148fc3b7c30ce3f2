// A program file run end to end: the host session over the in-process link to the firmware on the
// simulated board and furnace.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>

#include "bounded_run.h"
#include "client/analysis_output.h"
#include "client/program_file.h"
#include "client/session.h"
#include "fixture.h"
#include "tools/common/sim_transport.h"

namespace zebtest {

class ClientOnBoard : public Firmware {
 protected:
  void SetUp() override {
    Firmware::SetUp();
    board().trace_on = false;
    rig.add_furnace();
  }
};

TEST_F(ClientOnBoard, ProgramRunsToTheEndAndT2FollowsTheRamp) {
  boot();
  zeb::Program p;
  std::vector<std::string> errors;
  ASSERT_TRUE(
      zeb::parse_program("PA 15\nCODE 28 0.05\nTP0\nPROGRAM\nMEASUREON\nRATE 10 K/min\n"
                         "TO 60\nHOLD 30 s\nFINISH\n",
                         "t.zeb", p, errors));
  zeb::SimTransport t(link);
  zeb::Session s(t, nullptr);
  zeb::RunResult r = s.run(p, bounded_run(3600));
  ASSERT_EQ(r.end, zeb::RunEnd::Finished) << r.error;
  // About 3.5 min of ramp from room temperature, then the 30 s hold.
  EXPECT_NEAR(r.duration_s, 240, 20);
  EXPECT_EQ(r.garbage, 0);
  int hold_rows = 0;
  for (const zeb::Row &row : r.rows) {
    if (row.t_s > 120 && row.code == 4) {
      EXPECT_NEAR(row.T2, row.setpoint, 2.0) << row.t_s;
    }
    if (row.code == 2 && !isnan(row.hold_left_s)) ++hold_rows;
  }
  EXPECT_NEAR(hold_rows, 30, 2);
  EXPECT_FALSE(r.rows.back().running);
  EXPECT_TRUE(r.rows[r.rows.size() / 2].recording);
}

// The simulated board seen from a host whose clock runs `speed` times slower than the board's,
// as over zeb-sim --pty --speed: what the host waits for a second, the board runs speed seconds.
// It notes when (on the board's clock) each keep-alive and START were sent.
class SpedUpBoard : public zeb::Transport {
 public:
  SpedUpBoard(sim::ScriptedLink &link, double speed) : inner_(link), speed_(speed) {}
  void send(const std::string &bytes) override {
    double code;
    memcpy(&code, bytes.data() + 2, sizeof code);
    double board_s = inner_.now();
    if (code == zeb::kCodePoll || code == zeb::kCodeKeepAlive) keep_alives.push_back(board_s);
    if (code == zeb::kCodeStart) start_s = board_s;
    inner_.send(bytes);
  }
  std::string receive(double timeout_s) override { return inner_.receive(timeout_s * speed_); }
  double now() override { return inner_.now() / speed_; }
  void wait(double seconds) override { inner_.wait(seconds * speed_); }

  std::vector<double> keep_alives;
  double start_s = -1;

 private:
  zeb::SimTransport inner_;
  double speed_;
};

// A program that heats before MEASUREON, on a board that runs up to 1000 times faster than the
// host: the host's keep-alives and polls follow the board's pace from the first records, so the
// heater keeps its permission throughout and the time axis is the board's before MEASUREON too.
class ClientOnSpedUpBoard : public ClientOnBoard, public ::testing::WithParamInterface<double> {};

TEST_P(ClientOnSpedUpBoard, KeepsItsHeaterFromTheFirstRecord) {
  zeb::Program p;
  std::vector<std::string> errors;
  ASSERT_TRUE(zeb::parse_program(
      "PA 15\nCODE 28 0.05\nTP0\nPROGRAM\nRATE 20 K/min\nTO 80\nHOLD 1 min\nMEASUREON\n"
      "RATE 10 K/min\nTO 100\nPOWER 0\nMEASUREOFF\nFINISH\n",
      "t.zeb", p, errors));
  const double speed = GetParam();
  boot();
  SpedUpBoard t(link, speed);
  zeb::Session s(t, nullptr);
  std::vector<double> board_at;  // each row's board time since START
  zeb::RunOptions o;
  o.on_record = [&](const zeb::Record &, double) {
    board_at.push_back(sim::board().now_us / 1e6 - t.start_s);
  };
  zeb::RunResult r = s.run(p, o);
  ASSERT_EQ(r.end, zeb::RunEnd::Finished) << r.error;
  double worst = 0;
  for (size_t i = 1; i < t.keep_alives.size(); ++i)
    if (t.keep_alives[i] > t.start_s)
      worst = std::max(worst, t.keep_alives[i] - t.keep_alives[i - 1]);
  EXPECT_LT(worst, 45.0) << "board seconds without a keep-alive";
  // A row about every second of the board's clock, before MEASUREON too, once the board's pace
  // is known from the first rows.
  int long_gaps = 0;
  for (size_t i = 1; i < board_at.size(); ++i) long_gaps += board_at[i] - board_at[i - 1] > 2.0;
  EXPECT_LE(long_gaps, 2);
  for (size_t i = 0; i < r.rows.size(); ++i) {
    const zeb::Row &row = r.rows[i];
    if (row.running && (row.code == CMD_TO || row.code == CMD_HOLD)) {
      EXPECT_EQ(row.power, 1) << "row " << i << " at " << row.t_s << " s";
    }
    // The axis is the board's clock, from the first row on.
    EXPECT_NEAR(row.t_s - r.rows[0].t_s, board_at[i] - board_at[0], 0.5) << "row " << i;
  }
  // From START, on the board's clock, the host's beside it.
  EXPECT_NEAR(r.board_duration_s, board_at.back(), 2.0);
  EXPECT_NEAR(r.duration_s * speed, r.board_duration_s, 0.01 * r.board_duration_s);
  zeb::RunAnalysis a = zeb::analyse_rows(r.rows, zeb::report_inputs(r, p));
  EXPECT_EQ(a.report.end, zeb::RunEndReason::Finished) << zeb::render_report(a.report);
  EXPECT_EQ(a.report.not_followed, "") << zeb::render_report(a.report);
  EXPECT_EQ(zeb::run_summary(r, a.report).compare(0, 13, "run finished "), 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ClientOnSpedUpBoard, ::testing::Values(1.0, 200.0, 1000.0));

}  // namespace zebtest
