// The control tick's timing, the host-silence rule and both clocks' wraps.
#include "fixture.h"
#include "src/ZEB_board.h"
#include "src/ad_da.h"
#include "src/period.h"

namespace zebtest {
namespace {

void cmd(int code, double v = 0.0) {
  lastp = {v, code};
  interpretlast();
}

// Is a step due `elapsed` microseconds after the last one?
bool due_after(uint64_t elapsed) {
  t_onestep = micros();
  dostepp = 0;
  sim::board().now_us += elapsed;
  time_onestep();
  return dostepp != 0;
}

TEST_F(Firmware, StepFallsDueStrictlyAfterThePeriod) {
  struct {
    int running;
    uint64_t elapsed;
    bool due;
  } cases[] = {{0, 20000, false}, {0, 20001, true}, {1, 5000, false},
               {1, 5001, true},   {1, 19000, true}, {0, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.running << " " << c.elapsed);
    running_v = c.running;
    uint64_t last = micros();
    EXPECT_EQ(due_after(c.elapsed), c.due);
    EXPECT_EQ(t_onestep, c.due ? (uint64_t)micros() : last);
  }
}

TEST_F(Firmware, PeriodFollowsStartAndCountsFromTheDueTime) {
  ASSERT_TRUE(due_after(20001));
  uint64_t fell_due = t_onestep;
  board().now_us += 3000;  // the step itself takes time
  onestep();
  cmd(CMD_START);
  board().now_us = fell_due + 5001;
  time_onestep();
  EXPECT_EQ(dostepp, 1);
  EXPECT_EQ(t_onestep, fell_due + 5001);
}

TEST_F(Firmware, OnestepCommandLeavesTheTimedStepAlone) {
  t_onestep = micros();
  uint64_t last = t_onestep;
  board().now_us += 15000;
  cmd(CMD_ONESTEP);
  EXPECT_EQ(t_onestep, last);
  board().now_us += 5001;
  time_onestep();
  EXPECT_EQ(dostepp, 1);
}

TEST_F(Firmware, StepTimingRunsEvenlyAcrossTheMicrosecondWrap) {
  board().now_us = (1ull << 32) * 3 - 3000;
  running_v = 1;
  EXPECT_FALSE(due_after(5000));  // across the wrap
  board().now_us = (1ull << 32) * 5 - 3000;
  EXPECT_TRUE(due_after(5001));
  EXPECT_EQ(t_onestep, (uint64_t)micros());
}

TEST_F(Firmware, HoldFreezesTheSetPointButTheStepStillRuns) {
  signedrate = 1e-6;
  holdon = 1;
  size_t puts = board().slice(sim::Ev::GpioLevel, PIN_HEATER_SUPPLY).size();
  for (int i = 0; i < 3; i++) {
    board().now_us += 100000;
    dostepp = 1;
    onestep();
  }
  EXPECT_EQ(temp, 15.0);
  EXPECT_EQ(board().slice(sim::Ev::GpioLevel, PIN_HEATER_SUPPLY).size(), puts + 3);
  EXPECT_FALSE(board().level[PIN_HEATER_SUPPLY]);
  holdon = 0;
  power_enabled = 1;
  board().now_us += 100000;
  dostepp = 1;
  onestep();
  EXPECT_EQ(temp, 15.0 + 1e-6 * dtime);
  EXPECT_TRUE(board().level[PIN_HEATER_SUPPLY]);
}

TEST_F(Firmware, SilenceOfMoreThanFiftySecondsWithdrawsPower) {
  cmd(CMD_KEEPALIVE);
  uint64_t stamp_us = ledt * 1000;
  poweron = 1;
  board().now_us = stamp_us + 50000 * 1000 + 999;
  main_step();
  EXPECT_EQ(poweron, 1);
  board().now_us = stamp_us + 50001 * 1000;
  main_step();
  EXPECT_EQ(poweron, 0);
  poweron = 1;
  main_step();
  EXPECT_EQ(poweron, 0);
}

TEST_F(Firmware, KeepAlivesKeepThePower) {
  poweron = 1;
  for (int i = 0; i < 6; i++) {
    board().now_us += 49000 * 1000;
    send_frame(i % 2 ? 24 : 120, 0);
    main_step();
    main_step();
    EXPECT_EQ(poweron, 1) << i;
  }
}

// Boots with the millisecond clock `ms_before_wrap` short of its wrap.
void boot_before_wrap(uint64_t ms_before_wrap) {
  sim::board().now_us = ((1ull << 32) - ms_before_wrap) * 1000;
  sim::boot();
}

TEST_F(Firmware, SilenceRuleHoldsAcrossTheMillisecondWrap) {
  boot_before_wrap(20000);
  cmd(CMD_KEEPALIVE);
  poweron = 1;
  board().now_us += 40000 * 1000;
  main_step();
  EXPECT_EQ(poweron, 1);
  board().now_us += 10001 * 1000;
  main_step();
  EXPECT_EQ(poweron, 0);
}

TEST_F(Firmware, RampRunsSmoothlyAcrossTheMillisecondWrap) {
  boot_before_wrap(60000);
  output();
  cmd(CMD_KEEPALIVE);
  cmd(CMD_FILL);
  cmd(CMD_RATE, 1e-6);
  cmd(CMD_TO, 1000.0);
  cmd(CMD_FINISH);
  cmd(CMD_START);
  for (int i = 0; i < 3; i++) {
    board().now_us += 100000;
    dostepp = 1;
    onestep();
  }
  ASSERT_EQ(programpointer, 2);
  double last = temp;
  for (int i = 0; i < 1200; i++) {  // 120 s, across the wrap
    board().now_us += 100000;
    if (i % 300 == 0) {
      send_frame(CMD_KEEPALIVE, 0);
      main_step();
    }
    time_onestep();
    ASSERT_EQ(dostepp, 1) << i;
    onestep();
    // The step's own converter traffic moves the clock on a little.
    ASSERT_GE(dtime, 100000.0) << i;
    ASSERT_LE(dtime, 102000.0) << i;
    ASSERT_NEAR(temp - last, 1e-6 * dtime, 1e-9) << i;
    last = temp;
    ASSERT_EQ(poweron, 1) << i;
    ASSERT_TRUE(board().level[PIN_HEATER_SUPPLY]) << i;
  }
  EXPECT_LT(millis(), 100000u);
  EXPECT_EQ(programpointer, 2);
}

}  // namespace
}  // namespace zebtest
