// The command dispatcher: fill mode, the actions of the codes and their clamps.
#include <limits.h>
#include <math.h>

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

struct SetCase {
  int code;
  double v;
  double *var;
  double expect;
};

TEST_F(Firmware, CommandsSetTheirValueWithClamps) {
  const SetCase cases[] = {
      {CMD_TEMPZERO, -60, &tempzero, -50.0},
      {CMD_TEMPZERO, -50, &tempzero, -50.0},
      {CMD_TEMPZERO, -49, &tempzero, -49.0},
      {CMD_TEMPSLOPE, 0.5, &tempslope, 0.8},
      {CMD_TEMPSLOPE, 0.9, &tempslope, 0.9},
      {CMD_TEMPPARAB, -3, &tempparab, -3.0},
      {CMD_DTSLOPE, 0.05, &dt_slope, 1.0},
      {CMD_DTSLOPE, 0.1, &dt_slope, 0.1},
      {CMD_DTSLOPE, -2, &dt_slope, 1.0},
      {CMD_DTSLOPE, NAN, &dt_slope, NAN},
      {CMD_PA, 0.7, &pa, 0.7},
      {CMD_PB, 0.1, &pb, 0.1},
      {CMD_PC, 0.2, &pc, 0.2},
      {CMD_Q0, 5, &q0, 5.0},
      {CMD_FILTER, 0.3, &rfilter, 0.3},
      {CMD_FILTER_T, 0.4, &rfiltert, 0.4},
      {CMD_T1ZERO, 1, &t1_zero, 1.0},
      {CMD_T1SLOPE, 2, &t1_slope, 2.0},
      {CMD_T2ZERO, 3, &t2_zero, 3.0},
      {CMD_T2SLOPE, 4, &t2_slope, 4.0},
      {CMD_DTZERO, 5, &dt_zero, 5.0},
      {CMD_DAGAIN_0, 1.5, &da_gain[0], 1.5},
      {CMD_DAZERO_3, 2.5, &da_zero[3], 2.5},
      {CMD_ADGAIN_0, 3.5, &ad_gain[0], 3.5},
      {CMD_ADZERO_3, 4.5, &ad_zero[3], 4.5},
      {CMD_ADGAIN_2, 5.5, &ad_gain[2], 5.5},
      {CMD_DAZERO_1, 6.5, &da_zero[1], 6.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.v);
    cmd(c.code, c.v);
    if (isnan(c.expect))
      EXPECT_TRUE(isnan(*c.var));
    else
      EXPECT_EQ(*c.var, c.expect);
  }
  cmd(CMD_DTSLOPE, 0.05);
  EXPECT_EQ(lastp.paramdata, 1.0);
}

TEST_F(Firmware, IntegerCommandsCutTowardZeroAndSaturate) {
  struct {
    int code;
    double v;
    int *var;
    int expect;
  } cases[] = {
      {CMD_INTTIME, 5, &inttime, 20},
      {CMD_INTTIME, 19.9, &inttime, 20},
      {CMD_INTTIME, 20.7, &inttime, 20},
      {CMD_INTTIME, 21, &inttime, 21},
      {CMD_INTTIME, NAN, &inttime, 20},
      {CMD_INTTIME, -1e30, &inttime, 20},
      {CMD_INTTIME, 1e30, &inttime, INT_MAX},
      {CMD_POWER, 1.9, &poweron, 1},
      {CMD_POWER, -0.5, &poweron, 0},
      {CMD_POWER, 2, &poweron, 2},
      {CMD_POWER, NAN, &poweron, 0},
      {CMD_POWER, -1e30, &poweron, INT_MIN},
      {CMD_DEVICE, 2, &device, 2},
      {CMD_DEVICE, 3, &device, 1},
      {CMD_DEVICE, 0, &device, 1},
      {CMD_DEVICE, 1.5, &device, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.v);
    cmd(c.code, c.v);
    EXPECT_EQ(*c.var, c.expect);
  }
  for (double v : {1.0, 2.0, 0.0, 1.0000001}) {
    cmd(CMD_TEST, v);
    EXPECT_EQ(testb, v == 1.0) << v;
  }
}

TEST_F(Firmware, ProgramControlCommands) {
  curhtime = 777;
  cmd(CMD_START);
  EXPECT_EQ(programpointer, 0);
  EXPECT_EQ(running_v, 1);
  EXPECT_EQ(next, 1);
  next = 0;
  cmd(CMD_NEXT);
  EXPECT_EQ(next, 1);

  cmd(CMD_HOLD, 500);
  EXPECT_EQ(curprogram.param, CMD_HOLD);
  EXPECT_EQ(curprogram.paramdata, 500.0);
  EXPECT_EQ(holduntiltime, 500.0);
  EXPECT_EQ(holdon, 1);
  EXPECT_EQ(holdstarthtime, 777u);
  EXPECT_EQ(running_v, 1);

  cmd(CMD_BACK, 123);
  EXPECT_EQ(temp, 123.0);
  EXPECT_EQ(curprogram.paramdata, ENDLESS_HOLD);

  cmd(CMD_STOP);
  EXPECT_EQ(running_v, 0);
  EXPECT_EQ(curprogram.param, CMD_HOLD);
  EXPECT_EQ(holduntiltime, ENDLESS_HOLD);
  next = 0;
  cmd(CMD_NEXT);
  EXPECT_EQ(next, 0);

  running_v = 1;
  measureon = 1;
  cmd(CMD_KILL);
  EXPECT_EQ(running_v, 0);
  EXPECT_EQ(measureon, 0);
  EXPECT_EQ(holduntiltime, ENDLESS_HOLD);

  saverequest = 1;
  cmd(CMD_SAVE_DONE);
  EXPECT_EQ(saverequest, 0);
}

TEST_F(Firmware, Tp0TakesT1ButNotBelowFifteen) {
  for (int code : {CMD_TP0, CMD_SENDDATAON}) {
    tempm_1 = 12.3;
    cmd(code);
    EXPECT_EQ(temp, 15.0);
    tempm_1 = 250.0;
    cmd(code);
    EXPECT_EQ(temp, 250.0);
  }
}

TEST_F(Firmware, KeepAlivesStampTheClock) {
  board().now_us = 123456789;
  cmd(CMD_KEEPALIVE);
  EXPECT_EQ(ledt, 123456u);
  board().now_us = 223456789;
  cmd(CMD_POLL);
  EXPECT_EQ(ledt, 223456u);
}

TEST_F(Firmware, IdAnswersTheBoardVariant) {
  cmd(CMD_ID);
  EXPECT_EQ(output(), "MS ZEB1\r\n");
  device = 2;
  cmd(CMD_RESET);
  EXPECT_EQ(output(), "MS ZEB2\r\n");
}

TEST_F(Firmware, CodesWithoutActionChangeNothing) {
  running_v = 1;
  temp = 33.0;
  poweron = 1;
  const int no_action[] = {
      CMD_FINISH,     -5,       CMD_RATE, CMD_TO,          CMD_SAVE,    CMD_MEASUREON,
      CMD_MEASUREOFF, 9,        CMD_ZERO, CMD_SENDDATAOFF, CMD_TIMEINT, CMD_COOL,
      CMD_USB_READY,  CMD_HELP, 999,      INT_MIN};
  for (int code : no_action) {
    SCOPED_TRACE(code);
    cmd(code, 7.0);
    EXPECT_EQ(running_v, 1);
    EXPECT_EQ(temp, 33.0);
    EXPECT_EQ(poweron, 1);
    EXPECT_EQ(programfill, 0);
    EXPECT_EQ(curprogram.param, CMD_HOLD);
    EXPECT_EQ(output(), "");
  }
}

TEST_F(Firmware, OnestepRunsAStepWithoutTouchingTheTimer) {
  uint64_t timer = t_onestep;
  board().now_us += 3000000;
  cmd(CMD_ONESTEP);
  EXPECT_EQ(dostepp, 0);
  EXPECT_EQ(t_onestep, timer);
  EXPECT_EQ(curhtime, (uint64_t)millis());
}

// As on the chip, the reboot restarts the timer at zero: the firmware's clocks start again, and
// bytes the host sent keep their place on the new time line.
TEST_F(Firmware, HardResetRebootsWithTheClockAtZero) {
  run_for_ms(5000);
  send_frame(CMD_HRESET, 0);
  uint64_t before = now();
  EXPECT_FALSE(sim::run_pass());
  EXPECT_EQ(board().reboots, 1);
  EXPECT_LT(now(), 1000000u) << "only setup's own waits since the reboot";
  EXPECT_GE(board().epoch_us, before);
  output();
  send_frame(CMD_ID, 0);
  run_passes(1);
  EXPECT_EQ(output(), "MS ZEB1\r\n");
}

TEST_F(Firmware, FillStoresTextCommandsWithoutRunningThem) {
  for (const char *line : {"FILL", "RATE 10", "TO 100", "HOLD 60", "FINISH"}) send_line(line);
  run_passes(5);
  const struct {
    int code;
    double v;
  } want[] = {{3, 10.0}, {4, 100.0}, {2, 60.0}, {0, 0.0}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(program_s[i + 1].param, want[i].code) << i;
    EXPECT_EQ(program_s[i + 1].paramdata, want[i].v) << i;
  }
  EXPECT_EQ(programfill, 0);
  EXPECT_EQ(programpointer, 0);
  EXPECT_EQ(programfillpointer, 4);
  EXPECT_EQ(rate, 0.0);
  EXPECT_EQ(program_s[0].param, CMD_HOLD);
  EXPECT_EQ(program_s[0].paramdata, ENDLESS_HOLD);
}

TEST_F(Firmware, FillStoresEveryCodeUntilACodeZero) {
  program_s[150] = {7.5, 4};
  running_v = 1;
  cmd(CMD_FILL);
  EXPECT_EQ(program_s[150].param, CMD_FINISH);
  EXPECT_EQ(program_s[150].paramdata, 7.5);
  EXPECT_EQ(running_v, 1);
  uint64_t stamp = ledt;
  board().now_us += 1000000;
  send_frame(CMD_HRESET, 0);
  send_frame(CMD_KEEPALIVE, 0);
  send_frame(CMD_STOP, 0);
  send_frame(CMD_FILL, 0);
  send_line("MS ID");
  for (int i = 0; i < 5; i++) EXPECT_TRUE(sim::run_pass());
  EXPECT_EQ(board().reboots, 0);
  EXPECT_EQ(ledt, stamp);
  const int stored[] = {CMD_HRESET, CMD_KEEPALIVE, CMD_STOP, CMD_FILL, CMD_ID};
  for (int i = 0; i < 5; i++) EXPECT_EQ(program_s[i + 1].param, stored[i]) << i;
  EXPECT_EQ(programfill, 1);

  struct {
    const char *name;
    std::string bytes;
  } enders[] = {{"empty MS line", "MS\r"}, {"leading blank", " 2\r"}, {"FINISH", "FINISH 3\r"}};
  for (const auto &e : enders) {
    SCOPED_TRACE(e.name);
    if (!programfill) cmd(CMD_FILL);
    programpointer = 9;
    send(e.bytes);
    get_bytes_from_USB();
    EXPECT_EQ(programfill, 0);
    EXPECT_EQ(programpointer, 0);
    EXPECT_EQ(program_s[programfillpointer].param, CMD_FINISH);
  }
}

TEST_F(Firmware, OverfilledProgramEndsWithFinishInTheLastEntry) {
  cmd(CMD_FILL);
  for (int i = 1; i <= 250 && programfill; i++) cmd(CMD_RATE, i);
  EXPECT_EQ(programfill, 0);
  EXPECT_EQ(programfillpointer, PROGRAM_SIZE - 1);
  EXPECT_EQ(program_s[198].param, CMD_RATE);
  EXPECT_EQ(program_s[198].paramdata, 198.0);
  EXPECT_EQ(program_s[199].param, CMD_FINISH);
  EXPECT_EQ(program_s[199].paramdata, 200.0);
  EXPECT_EQ(lastp.param, CMD_FINISH);
}

// The entries that no longer fit are dropped, not carried out as commands, up to the host's FINISH;
// STOP and KILL end the dropping and act. Commands after that act again.
TEST_F(Firmware, EntriesPastAFullTableAreDropped) {
  struct Case {
    const char *name;
    int end_code;  // what ends the dropping
    bool ender_acts;
  } cases[] = {{"FINISH", CMD_FINISH, false}, {"STOP", CMD_STOP, true}, {"KILL", CMD_KILL, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cmd(CMD_FILL);
    for (int i = 1; i <= 200; i++) cmd(CMD_RATE, i);  // the 200th does not fit
    ASSERT_EQ(programfill, 0);
    temp = 25.0;
    running_v = 1;
    // BACK 450 and POWER 1 meant as entries; START and a keep-alive too.
    const double late[][2] = {
        {CMD_BACK, 450}, {CMD_POWER, 1}, {CMD_PA, 0.9}, {CMD_START, 0}, {CMD_KEEPALIVE, 0}};
    for (const auto &e : late) cmd((int)e[0], e[1]);
    EXPECT_EQ(temp, 25.0);
    EXPECT_EQ(poweron, 0);
    EXPECT_EQ(pa, 0.6);
    EXPECT_EQ(program_s[199].param, CMD_FINISH) << "the table still ends with FINISH";
    cmd(c.end_code);
    EXPECT_EQ(running_v, c.ender_acts ? 0 : 1);
    cmd(CMD_PA, 0.9);
    EXPECT_EQ(pa, 0.9) << "after the end of the dropped entries commands act";
    pa = 0.6;
  }
}

}  // namespace
}  // namespace zebtest
