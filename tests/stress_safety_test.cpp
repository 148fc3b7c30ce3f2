// The heater's two safety nets on the simulated furnace: a silent host withdraws the power, and an
// over-temperature zeroes the drive in every control step while it lasts.
#include <gtest/gtest.h>

#include "src/ad_da.h"
#include "src/period.h"
#include "stress_board.h"

namespace zebtest {
namespace {

TEST_F(HotBoard, SilentHostStopsTheHeaterWithinOnePass) {
  furnace.reset(25.0);
  start_program(20.0, 300.0);
  run_for_ms(5000);
  poll();  // the last keep-alive
  // The rule applies from the first millisecond more than 50000 ms after the keep-alive.
  const uint64_t rule_us = (ledt + 50001) * 1000;
  int pass = 0, withdrawn = -1, zeroed = -1;
  uint64_t zero_step_us = 0;
  for (; pass < 2000 && (zeroed < 0 || pass < zeroed + 100); pass++) {
    uint64_t pass_start = now();  // the control step runs first in the pass
    sim::run_pass();
    if (pass_start + 1000 < rule_us) {
      ASSERT_EQ(poweron, 1) << "at " << pass_start;
      ASSERT_GT(hpower, 0.0);
      ASSERT_FALSE(board().level[PIN_POWER_N]);
      continue;
    }
    if (withdrawn < 0 && poweron == 0) withdrawn = pass;
    if (zeroed < 0 && drive_zero()) {
      zeroed = pass;
      zero_step_us = pass_start;
    }
    if (pass_start >= rule_us) {
      EXPECT_EQ(poweron, 0);
    }
    if (zeroed >= 0) {
      ASSERT_TRUE(drive_zero()) << "pass " << pass;
      EXPECT_EQ(hpower, 0.0);
      EXPECT_EQ(furnace.heater_w(), 0.0);
    }
  }
  ASSERT_GE(withdrawn, 0);
  EXPECT_EQ(zeroed, withdrawn + 1) << "the next control step drives zero";
  EXPECT_LT(zero_step_us - rule_us, 2 * 60000u);
  EXPECT_EQ(running_v, 1) << "the program goes on, unheated";
  EXPECT_GT(temp - tempm_2, 1.0) << "the set-point runs away from the furnace";

  // A keep-alive alone gives no power back; a POWER command does.
  poll();
  run_passes(2);
  EXPECT_TRUE(drive_zero());
  send_frame(CMD_POWER, 1);
  run_passes(2);
  EXPECT_FALSE(drive_zero());
}

TEST_F(HotBoard, OverTemperatureZeroesTheDriveInEveryStep) {
  furnace.reset(583.0);  // the board reads it about 584.3 C, below the ramp's start
  furnace.p.heater_stuck_on = true;
  start_program(20.0, 800.0, 585.0);  // a set-point above the limit: the law wants power
  int hot_steps = 0, cool_steps = 0;
  std::vector<zeb::Record> hot_records;
  for (int pass = 0; pass < 2500 && hot_steps < 200; pass++) {
    if (pass % 25 == 0) {
      send_frame(CMD_POLL, 0);
      run_passes(1);
      for (const zeb::Record &r : split_answers(output()).records)
        if (r.T1() > 600.0 || r.T2() > 600.0) hot_records.push_back(r);
    } else {
      run_passes(1);
    }
    if (tempm_1 > tempmax || tempm_2 > tempmax) {
      hot_steps++;
      ASSERT_EQ(hpower, 0.0) << "T1 " << tempm_1 << " T2 " << tempm_2;
      ASSERT_EQ(front_end.dac_code[0], zero_drive_code());
      EXPECT_EQ(data.ad[7], 0.0);
    } else {
      cool_steps++;
      ASSERT_GT(hpower, 0.0) << "below the limit the law drives the heater";
    }
  }
  EXPECT_GT(cool_steps, 10);
  EXPECT_EQ(hot_steps, 200) << "the stuck heater takes the furnace past 600 °C";
  EXPECT_GT(furnace.furnace_c(), 600.0);
  // The host sees the over-temperature in the records: hot, heater zero, program still running
  // with the power flag set. Only the host can act on it, by cutting the mains.
  ASSERT_GE(hot_records.size(), 5u);
  for (const zeb::Record &r : hot_records) {
    EXPECT_GT(r.T2(), 600.0);
    EXPECT_EQ(r.heater(), 0.0);
    EXPECT_TRUE(r.running());
    EXPECT_TRUE(r.power());
    EXPECT_GT(r.setpoint(), r.T2()) << "the firmware still wants to heat";
  }
  EXPECT_GT(hot_records.back().T2(), hot_records.front().T2()) << "and the furnace still climbs";
}

}  // namespace
}  // namespace zebtest
