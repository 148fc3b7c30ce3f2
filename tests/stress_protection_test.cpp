// The heater protection on the simulated furnace: each fault that would heat blind trips the latch
// within the watch period, the furnace cools, a new TO entry does not undo it and POWER 1 does;
// a furnace that heats, however slowly its heat-up starts, keeps its heater;
// a DAC calibration cannot heat through a drive of zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "src/ad_da.h"
#include "src/period.h"
#include "stress_board.h"

namespace zebtest {
namespace {

struct BlindCase {
  const char *name;
  void (*set)(sim::FurnaceParams &, sim::FrontEnd &);
  double from_c, target_c;
};

const BlindCase kBlind[] = {
    {"T2 shorted",
     [](sim::FurnaceParams &p, sim::FrontEnd &) { p.t2_fault = sim::TcFault::Shorted; }, 300, 400},
    {"ADC stuck low", [](sim::FurnaceParams &, sim::FrontEnd &fe) { fe.adc_stuck = 0x00; }, 450,
     500},
    {"ADC stuck high", [](sim::FurnaceParams &, sim::FrontEnd &fe) { fe.adc_stuck = 0xFF; }, 450,
     500},
    {"heater dead", [](sim::FurnaceParams &p, sim::FrontEnd &) { p.heater_dead = true; }, 25, 400},
};

class Protection : public HotBoard, public ::testing::WithParamInterface<BlindCase> {
 protected:
  // Runs with a keep-alive every 5 s until the latch trips or `limit_s` has passed; returns the
  // time the drive has been at full power before the trip, in ms (-1 when it did not trip).
  long run_until_trip(double limit_s, double *furnace_max) {
    uint64_t full_since = 0, next_poll = now();
    bool full = false;
    for (uint64_t end = now() + (uint64_t)(limit_s * 1e6); now() < end;) {
      if (now() >= next_poll) {
        poll();
        next_poll = now() + 5000000;
      }
      sim::run_pass();
      *furnace_max = std::max(*furnace_max, furnace.furnace_c());
      if (heatlatch) return full ? (long)((now() - full_since) / 1000) : 0;
      bool at_full = hpower >= 1.0;
      if (at_full && !full) full_since = now();
      full = at_full;
    }
    return -1;
  }
};

TEST_P(Protection, BlindHeatingTripsTheLatchWithinTheWatch) {
  const BlindCase &c = GetParam();
  furnace.reset(c.from_c);
  start_program(10.0, c.target_c, c.from_c);
  c.set(furnace.p, front_end);
  double from = furnace.furnace_c(), furnace_max = from;
  long full_ms = run_until_trip(900, &furnace_max);
  ASSERT_GE(full_ms, 0) << "no trip in 900 s";
  EXPECT_EQ(heatlatch, HEATLATCH_NO_RISE);
  // The trip comes at the end of the watch, one control step late at most.
  EXPECT_GE(full_ms, HEAT_WATCH_MS - 100);
  EXPECT_LE(full_ms, HEAT_WATCH_MS + 100);
  EXPECT_LT(furnace_max, from + 100.0) << "120 s of full power at most";

  // Latched: the switch open, the drive zero, the record flagged, the furnace cooling.
  run_for_ms(60000);
  zeb::Record r = poll();
  EXPECT_TRUE(r.protection());
  EXPECT_FALSE(r.power());
  EXPECT_EQ(r.heater(), 0.0);
  EXPECT_TRUE(drive_zero());
  EXPECT_EQ(furnace.heater_w(), 0.0);
  if (!furnace.p.heater_dead) {
    EXPECT_LT(furnace.furnace_c(), furnace_max - 5.0);
  }

  // A new program's TO entry does not give the permission back.
  start_program(10.0, c.target_c + 50, c.from_c);
  run_for_ms(2000);
  EXPECT_EQ(curprogram.param, 4) << "the TO entry is running";
  EXPECT_EQ(poweron, 0);
  EXPECT_TRUE(poll().protection());
  EXPECT_TRUE(drive_zero());

  // POWER 1 does: the host has seen the trip and takes the heater back.
  send_frame(CMD_POWER, 1);
  run_passes(2);
  EXPECT_EQ(heatlatch, 0);
  EXPECT_FALSE(board().level[PIN_POWER_N]);
  EXPECT_FALSE(poll().protection());
}

INSTANTIATE_TEST_SUITE_P(Faults, Protection, ::testing::ValuesIn(kBlind),
                         [](const ::testing::TestParamInfo<BlindCase> &i) {
                           std::string n = i.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// The no-rise watch on T2 curves given in full, at full power for ten minutes, one control step
// every 100 ms: a furnace that heats is left alone however its heat-up begins, one that stops
// heating is stopped a watch period after its last rise.
struct RiseCase {
  const char *name;
  double (*t2)(double s);  // T2 at s seconds
  double trip_s;           // when the latch must trip; < 0: never
};
void PrintTo(const RiseCase &c, std::ostream *os) { *os << c.name; }

const RiseCase kRises[] = {
    {"steady rise", [](double s) { return 300 + 0.1 * s; }, -1},
    // The lag after a turn from cooling to heating: 4 K down in a minute, then a climb that is 5 K
    // above the lowest reading within the watch but above the first only after 135 s.
    {"dip, then a climb above the lowest reading",
     [](double s) { return s < 60 ? 300 - s / 15 : 296 + 0.12 * (s - 60); }, -1},
    {"flat", [](double) { return 300.0; }, 120},
    {"climbs for 200 s, then flat", [](double s) { return 300 + 0.25 * (s < 200 ? s : 200); }, 320},
};

class NoRiseWatch : public Firmware, public ::testing::WithParamInterface<RiseCase> {};

TEST_P(NoRiseWatch, TripsOnlyWhenFullPowerStopsWarmingTheFurnace) {
  const RiseCase &c = GetParam();
  heatlatch_clear();
  adsready = 1;
  const uint64_t start_ms = curhtime;
  double tripped_s = -1;
  for (uint64_t ms = 0; ms <= 600000 && tripped_s < 0; ms += 100) {
    const double s = ms / 1000.0;
    curhtime = start_ms + ms;
    hpower = 1.0;
    poweron = 1;
    heatguard(c.t2(s), c.t2(s));
    if (heatlatch) {
      EXPECT_EQ(heatlatch, HEATLATCH_NO_RISE);
      EXPECT_EQ(poweron, 0);
      tripped_s = s;
    }
  }
  if (c.trip_s < 0) {
    EXPECT_LT(tripped_s, 0) << "a heating furnace tripped at " << tripped_s << " s";
  } else {
    EXPECT_NEAR(tripped_s, c.trip_s, 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, NoRiseWatch, ::testing::ValuesIn(kRises),
                         [](const ::testing::TestParamInfo<RiseCase> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// A sound furnace on a program far faster than it can follow: ten minutes at full power from the
// room, every reading within the watch, and the heater is never taken away.
TEST_F(HotBoard, HealthyFurnaceAtFullPowerForTenMinutesKeepsItsHeater) {
  furnace.reset(25.0);
  start_program(120.0, 1000.0);
  const uint64_t end = now() + 600000000;
  uint64_t next_poll = now(), full_since = 0, longest_full_us = 0;
  while (now() < end) {
    if (now() >= next_poll) {
      poll();
      next_poll = now() + 5000000;
    }
    sim::run_pass();
    ASSERT_EQ(heatlatch, 0) << "tripped at " << furnace.furnace_c() << " C";
    if (hpower < 1.0) full_since = 0;
    if (hpower >= 1.0 && !full_since) full_since = now();
    if (full_since) longest_full_us = std::max(longest_full_us, now() - full_since);
  }
  EXPECT_GT(longest_full_us, 540000000u) << "nine minutes at full power without a break";
  EXPECT_GT(furnace.furnace_c(), 300.0);
  EXPECT_EQ(poweron, 1);
  EXPECT_FALSE(drive_zero());
}

// Readings no furnace gives trip the latch in the step that sees them, also with no program, and
// the latch holds through a POWER 0; a reading back in range does not clear it.
TEST_F(HotBoard, ImplausibleReadingLatchesUntilPowerOne) {
  struct Case {
    const char *name;
    double t1, t2;
    bool trips;
  } cases[] = {{"room", 25, 25, false},
               {"hot but possible", 1000, 900, false},
               {"T1 at the rail", 2630, 300, true},
               {"T2 at the rail", 300, 2650, true},
               {"far below the room", 25, -150, true},
               {"T1 not a number", NAN, 25, true}};
  run_passes(1);  // the first scan: from now on the readings are judged
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    heatlatch_clear();
    poweron = 1;
    hpower = 0.5;
    heatguard(c.t1, c.t2);
    EXPECT_EQ(heatlatch != 0, c.trips);
    EXPECT_EQ(poweron, c.trips ? 0 : 1);
    if (c.trips) {
      EXPECT_EQ(hpower, 0.0);
    }
  }
  // Latched: POWER 0 keeps it, a good reading keeps it, POWER 1 clears it.
  heatguard(25, 2650);
  send_frame(CMD_POWER, 0);
  run_passes(2);
  heatguard(25, 25);
  EXPECT_EQ(heatlatch, HEATLATCH_READING);
  send_frame(CMD_POWER, 1);
  run_passes(1);
  EXPECT_EQ(heatlatch, 0);
  EXPECT_EQ(poweron, 1);
}

// Before the first scan the readings are start-up placeholders, far below any room: a step run
// then (ONESTEP in the first pass) must not trip the protection.
TEST_F(HotBoard, PlaceholdersBeforeTheFirstScanDoNotTrip) {
  sim::boot();
  send_frame(CMD_ONESTEP, 0);
  sim::run_pass();
  EXPECT_LT(tempm_1, TC_PLAUSIBLE_LOW) << "the placeholder reads implausibly";
  EXPECT_EQ(heatlatch, 0);
  run_passes(5);
  EXPECT_EQ(heatlatch, 0);
}

// A DAC zero calibrated to full drive (DAZERO_0 5) would heat through "heater 0" up to the
// over-temperature cut; the drive is held near zero whenever the law asks for no power, so the
// furnace follows the program instead (at most full power while the law asks for some).
TEST_F(HotBoard, DacZeroCalibratedToFullDriveCannotHeatThroughHeaterZero) {
  furnace.reset(25.0);
  send_frame(CMD_DAZERO_0, 5.0);
  run_passes(1);
  start_program(10.0, 100.0);
  double furnace_max = 0;
  for (int s = 0; s < 3600; s++) {
    poll();
    run_for_ms(1000);
    furnace_max = std::max(furnace_max, furnace.furnace_c());
  }
  EXPECT_GT(furnace_max, 95.0) << "the program's target is reached";
  EXPECT_LT(furnace_max, 200.0) << "no run-away to the over-temperature limit";
  EXPECT_EQ(heatlatch, 0);
}

}  // namespace
}  // namespace zebtest
