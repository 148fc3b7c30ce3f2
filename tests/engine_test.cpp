// The segment program engine run step by step on the virtual clock.
#include "fixture.h"
#include "src/ZEB_board.h"
#include "src/ad_da.h"
#include "src/period.h"

namespace zebtest {
namespace {

struct Entry {
  int code;
  double v;
};

class Engine : public Firmware {
 protected:
  void cmd(int code, double v = 0.0) {
    lastp = {v, code};
    interpretlast();
  }
  // FILL, the entries, FINISH, then START; the power-up tick runs first.
  void load_and_start(std::initializer_list<Entry> entries) {
    step(25);
    cmd(CMD_FILL);
    for (const Entry &e : entries) cmd(e.code, e.v);
    cmd(CMD_FINISH);
    cmd(CMD_START);
  }
  // One control step ms after the last one, on the millisecond grid so that the step's own
  // converter traffic never adds a millisecond.
  void step(uint64_t ms = 250) {
    board().now_us = (board().now_us / 1000 + ms) * 1000;
    dostepp = 1;
    onestep();
  }
  // Sets T1 far off the set-point, whatever the front end reads.
  void t1_far(double sign) {
    tempzero = sign * 1e6;
    tempm_1 = sign * 1e6;
  }
  void expect_endless_hold() {
    EXPECT_EQ(curprogram.param, CMD_HOLD);
    EXPECT_EQ(curprogram.paramdata, ENDLESS_HOLD);
    EXPECT_EQ(holdon, 1);
  }
};

TEST_F(Engine, SettlesFinishedAfterTheFirstTick) {
  step(25);
  EXPECT_EQ(programpointer, 1);
  EXPECT_EQ(running_v, 0);
  expect_endless_hold();
  EXPECT_EQ(temp, 15.0);
}

TEST_F(Engine, EmptyProgramStopsAtOnce) {
  load_and_start({});
  EXPECT_EQ(running_v, 1);
  step();
  EXPECT_EQ(running_v, 0);
  EXPECT_EQ(programpointer, 1);
}

TEST_F(Engine, RampHoldFinish) {
  load_and_start({{CMD_RATE, 1e-6}, {CMD_TO, 15.9}, {CMD_HOLD, 1e6}});
  step();
  EXPECT_EQ(programpointer, 1);
  EXPECT_EQ(rate, 1e-6);
  step();
  EXPECT_EQ(programpointer, 2);
  EXPECT_EQ(temp, 15.0);
  EXPECT_EQ(holdon, 0);
  EXPECT_EQ(poweron, 1);
  EXPECT_EQ(power_enabled, 1);
  EXPECT_EQ(signedrate, 1e-6);
  for (double want : {15.25, 15.5, 15.75}) {
    step();
    EXPECT_NEAR(temp, want, 1e-9);
    EXPECT_EQ(programpointer, 2);
    EXPECT_TRUE(board().level[PIN_HEATER_SUPPLY]);
  }
  step();  // would reach 16.0, past the target: stops at the target
  EXPECT_EQ(temp, 15.9);
  EXPECT_EQ(programpointer, 3);
  EXPECT_EQ(curprogram.param, CMD_HOLD);
  EXPECT_EQ(holduntiltime, 1e6);
  double held = temp;
  step(500);
  EXPECT_EQ(programpointer, 3);
  EXPECT_EQ(holdtime, 500000.0);
  step(500);
  EXPECT_EQ(temp, held);
  EXPECT_EQ(programpointer, 4);
  EXPECT_EQ(running_v, 0);
  expect_endless_hold();
  EXPECT_EQ(poweron, 1);
}

TEST_F(Engine, ToEdgeCases) {
  struct {
    const char *name;
    double rate, to;
    int ticks_to_end;  // 0: never ends by itself
    double temp_after_first;
  } cases[] = {
      {"target equal to the set-point: the step stops there", 1e-6, 15.0, 1, 15.0},
      {"rate zero", 0.0, 20.0, 0, 15.0},
      {"negative rate", -1e-6, 20.0, 1, 14.75},
      {"downward", 1e-6, 14.6, 2, 14.75},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    temp = 15.0;
    load_and_start({{CMD_RATE, c.rate}, {CMD_TO, c.to}});
    step();
    step();
    ASSERT_EQ(programpointer, 2);
    for (int i = 1; i <= 8; i++) {
      step();
      if (i == 1) {
        EXPECT_NEAR(temp, c.temp_after_first, 1e-9);
      }
      EXPECT_EQ(programpointer, c.ticks_to_end && i >= c.ticks_to_end ? 3 : 2) << i;
    }
  }
}

TEST_F(Engine, ShortEntriesLastOneTick) {
  load_and_start({{CMD_HOLD, 0.0},
                  {CMD_RATE, 2e-6},
                  {CMD_MEASUREON, 0},
                  {CMD_MEASUREOFF, 0},
                  {CMD_POWER, 2.9},
                  {CMD_MEASUREON, 0}});
  struct {
    int pointer, measureon, poweron;
  } want[] = {{1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}, {5, 0, 2}, {6, 1, 2}, {7, 1, 2}};
  for (const auto &w : want) {
    step();
    SCOPED_TRACE(w.pointer);
    EXPECT_EQ(programpointer, w.pointer);
    EXPECT_EQ(measureon, w.measureon);
    EXPECT_EQ(poweron, w.poweron);
  }
  EXPECT_EQ(rate, 2e-6);
  EXPECT_EQ(running_v, 0);
  EXPECT_EQ(temp, 15.0);
}

TEST_F(Engine, MeasureTimeCountsWhileRecording) {
  load_and_start({{CMD_MEASUREON, 0}, {CMD_HOLD, 1e30}});
  step();
  EXPECT_EQ(measuretime, 0.0);
  step(300);
  EXPECT_EQ(measuretime, 300000.0);
  step(300);
  EXPECT_EQ(measuretime, 600000.0);
  cmd(CMD_KILL);
  step();
  EXPECT_EQ(measuretime, 0.0);
}

TEST_F(Engine, SaveWaitsForTheHost) {
  load_and_start({{CMD_SAVE, 0}});
  step();
  EXPECT_EQ(saverequest, 1);
  expect_endless_hold();
  for (int i = 0; i < 5; i++) step(1000);
  EXPECT_EQ(programpointer, 1);
  cmd(CMD_SAVE_DONE);
  EXPECT_EQ(saverequest, 0);
  step();
  EXPECT_EQ(programpointer, 1);
  cmd(CMD_NEXT);
  step();
  EXPECT_EQ(programpointer, 2);
  EXPECT_EQ(running_v, 0);
}

TEST_F(Engine, IdAndBackEntriesHoldAsCodeTwo) {
  load_and_start({{CMD_ID, 0}, {CMD_BACK, 50.0}});
  step();
  EXPECT_EQ(temp, 0.0);
  expect_endless_hold();
  cmd(CMD_NEXT);
  step();
  EXPECT_EQ(temp, 50.0);
  expect_endless_hold();
  EXPECT_EQ(programpointer, 2);
}

TEST_F(Engine, CoolDownAfterHoldEndsAtOnce) {
  t1_far(+1);
  load_and_start({{CMD_HOLD, 500000}, {CMD_COOL, 0}});
  step();
  step(600);
  EXPECT_EQ(programpointer, 2);
  EXPECT_EQ(curprogram.param, CMD_COOL);
  step();
  EXPECT_EQ(programpointer, 3);
}

TEST_F(Engine, CoolDownAfterToWaitsForT1) {
  t1_far(+1);
  load_and_start({{CMD_RATE, 1e-6}, {CMD_TO, 15.1}, {CMD_COOL, 0}});
  step();
  step();
  step();
  ASSERT_EQ(programpointer, 3);
  double frozen = temp;
  for (int i = 0; i < 5; i++) step();
  EXPECT_EQ(programpointer, 3);
  EXPECT_EQ(temp, frozen);
  t1_far(-1);
  step();
  EXPECT_EQ(programpointer, 4);
}

// COOL waits for the sample (T1) to fall below the set-point, whatever the furnace (T2) reads: the
// two are set apart through their own zero calibrations, one 4 mV (about 100 K) above the other.
TEST_F(Engine, CoolDownEndsOnT1NotOnT2) {
  struct {
    const char *name;
    double t1_zero, t2_zero;
    bool ends;
  } cases[] = {{"sample above, furnace below: waits", -4.0, 0.0, false},
               {"sample below, furnace above: ends", 0.0, -4.0, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; i++) q[i] = 0.0;  // no scan runs here: the inputs stay at zero
    t1_zero = c.t1_zero;
    t2_zero = c.t2_zero;
    load_and_start({{CMD_RATE, 1e-6}, {CMD_TO, 15.1}, {CMD_COOL, 0}});
    step();
    step();
    step();
    ASSERT_EQ(curprogram.param, CMD_COOL);
    ASSERT_EQ(c.ends, tempm_1 < temp) << "T1 " << tempm_1 << " set-point " << temp;
    ASSERT_EQ(c.ends, tempm_2 > temp) << "T2 " << tempm_2 << " set-point " << temp;
    for (int i = 0; i < 5; i++) step();
    EXPECT_EQ(programpointer, c.ends ? 4 : 3);
  }
}

TEST_F(Engine, UnknownCodeStallsAfterToAndPassesAfterHold) {
  load_and_start({{CMD_RATE, 1e-6}, {CMD_TO, 15.1}, {9, 0}});
  step();
  step();
  step();
  ASSERT_EQ(programpointer, 3);
  double before = temp;
  for (int i = 0; i < 10; i++) step();
  EXPECT_EQ(programpointer, 3);
  EXPECT_NEAR(temp, before + 2.5, 1e-9);

  load_and_start({{CMD_HOLD, 0}, {9, 0}, {-4, 0}});
  step();
  step();
  EXPECT_EQ(programpointer, 2);
  step();
  step();
  EXPECT_EQ(programpointer, 4);
  EXPECT_EQ(running_v, 0);
}

TEST_F(Engine, HostHoldInterruptsAndTheProgramGoesOn) {
  load_and_start({{CMD_RATE, 1e-6}, {CMD_TO, 100}, {CMD_MEASUREOFF, 0}});
  step();
  step();
  step();
  cmd(CMD_HOLD, 500000);
  double held = temp;
  step();
  EXPECT_EQ(temp, held);
  step(500);
  EXPECT_EQ(programpointer, 3);
}

TEST_F(Engine, PointerNeverLeavesTheTable) {
  cmd(CMD_FILL);
  for (int i = 0; i < 250 && programfill; i++) cmd(CMD_POWER, 1);
  cmd(CMD_START);
  for (int i = 0; i < 199; i++) step();
  EXPECT_EQ(programpointer, PROGRAM_SIZE - 1);
  EXPECT_EQ(running_v, 0);
  for (int i = 0; i < 5; i++) {
    cmd(CMD_HOLD, 0);
    step();
    EXPECT_EQ(programpointer, PROGRAM_SIZE - 1);
    EXPECT_EQ(running_v, 0);
    expect_endless_hold();
  }
  // A short program: each host HOLD after its FINISH moves one entry on, up to the last.
  load_and_start({});
  step();
  for (int i = 0; i < 300; i++) {
    cmd(CMD_HOLD, 0);
    step();
    EXPECT_LE(programpointer, PROGRAM_SIZE - 1);
  }
  EXPECT_EQ(programpointer, PROGRAM_SIZE - 1);
  expect_endless_hold();
}

TEST_F(Engine, NextWhileStoppedDoesNothing) {
  step(25);
  cmd(CMD_NEXT);
  step();
  step();
  EXPECT_EQ(programpointer, 1);
}

}  // namespace
}  // namespace zebtest
