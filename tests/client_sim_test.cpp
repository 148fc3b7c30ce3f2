// A program file run end to end: the host session over the in-process link to the firmware on the
// simulated board and furnace.
#include <gtest/gtest.h>

#include <math.h>

#include "bounded_run.h"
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

}  // namespace zebtest
