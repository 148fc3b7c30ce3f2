// Faults of the furnace, the front end and the host link, and what the firmware does in each: the
// temperatures it reports, its heater drive and its power switch.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <random>

#include "src/ad_da.h"
#include "src/period.h"
#include "stress_board.h"

namespace zebtest {
namespace {

using sim::TcFault;

// What a run under a fault left behind.
struct Seen {
  zeb::Record last;  // the last polled record
  double furnace_from, furnace_to, furnace_max;
  bool dac_zero;         // DAC 0 at the code for 0.0 units
  bool power_switch_on;  // PIN_POWER_N low
};

struct FaultCase {
  const char *name;
  std::function<void(sim::FurnaceParams &, sim::FrontEnd &)> set;
  double from_c, rate_k_per_min, target_c, seconds;
  bool power_off;  // the host sends POWER 0 once the program runs
  std::function<void(const Seen &)> check;
};

// Stuck converter: code 0 or -1 reads about -0.14 units on every channel, i.e. a temperature well
// below the room (T1 about -30 °C, T2 about -18 °C on board 1, from their different offsets).
void reads_stuck(const Seen &s) {
  EXPECT_NEAR(s.last.T1(), -30.0, 1.0);
  EXPECT_NEAR(s.last.T2(), -18.0, 1.0);
}

// A stuck converter reads cold whatever the furnace does: the controller drives full power until
// the rise watch sees that T2 never climbs, then the protection latches and the furnace cools.
void latched_blind(const Seen &s) {
  reads_stuck(s);
  EXPECT_TRUE(s.last.protection());
  EXPECT_EQ(s.last.heater(), 0.0);
  EXPECT_FALSE(s.power_switch_on);
  EXPECT_GT(s.furnace_max, s.furnace_from + 20.0) << "blind heating for the watch period";
  EXPECT_LT(s.furnace_max, s.furnace_from + 80.0);
  EXPECT_LT(s.furnace_to, s.furnace_max);
}

const FaultCase kFaults[] = {
    {"T1 open", [](sim::FurnaceParams &p, sim::FrontEnd &) { p.t1_fault = TcFault::Open; }, 300, 10,
     400, 60, false,
     [](const Seen &s) {
       EXPECT_GT(s.last.T1(), 600.0) << "the rail reads as over-temperature";
       EXPECT_NEAR(s.last.T2(), s.furnace_to, 5.0) << "T2 is read, smoothed";
       EXPECT_EQ(s.last.heater(), 0.0);
       EXPECT_TRUE(s.dac_zero);
       EXPECT_FALSE(s.power_switch_on) << "the rail is no furnace temperature: protection";
       EXPECT_TRUE(s.last.protection());
       EXPECT_LT(s.furnace_to, s.furnace_from);
     }},
    {"T2 open", [](sim::FurnaceParams &p, sim::FrontEnd &) { p.t2_fault = TcFault::Open; }, 300, 10,
     400, 60, false,
     [](const Seen &s) {
       EXPECT_GT(s.last.T2(), 600.0);
       EXPECT_LT(s.last.error(), 0.0);
       EXPECT_EQ(s.last.heater(), 0.0);
       EXPECT_TRUE(s.dac_zero);
       EXPECT_FALSE(s.power_switch_on);
       EXPECT_TRUE(s.last.protection());
       EXPECT_LT(s.furnace_to, s.furnace_from);
     }},
    {"T1 shorted", [](sim::FurnaceParams &p, sim::FrontEnd &) { p.t1_fault = TcFault::Shorted; },
     300, 10, 400, 60, false,
     [](const Seen &s) {
       EXPECT_NEAR(s.last.T1(), 25.0, 0.1) << "a shorted junction reads the reference";
       // Control on T2 goes on as with a sound T1 (the default gains leave an offset).
       EXPECT_NEAR(s.furnace_to, s.last.setpoint(), 15.0);
       EXPECT_GT(s.last.heater(), 0.0);
       EXPECT_FALSE(s.last.protection());
     }},
    {"T2 shorted", [](sim::FurnaceParams &p, sim::FrontEnd &) { p.t2_fault = TcFault::Shorted; },
     300, 10, 400, 180, false,
     [](const Seen &s) {
       EXPECT_NEAR(s.last.T2(), 25.0, 0.5);
       EXPECT_TRUE(s.last.protection()) << "full power that does not warm T2";
       EXPECT_EQ(s.last.heater(), 0.0);
       EXPECT_FALSE(s.power_switch_on);
       EXPECT_GT(s.furnace_max, s.furnace_from + 50.0) << "it ran away until the watch ended";
       EXPECT_LT(s.furnace_to, s.furnace_max);
     }},
    {"T2 shorted near the limit",
     [](sim::FurnaceParams &p, sim::FrontEnd &) { p.t2_fault = TcFault::Shorted; }, 595, 10, 700,
     120, false,
     [](const Seen &s) {
       // The T1 cut-off stops it first, with the switch open; the smoothed T1 lags, so the
       // furnace overshoots. The cut interrupts full power, so the rise watch does not run.
       EXPECT_GT(s.furnace_max, 600.0);
       EXPECT_LT(s.furnace_max, 620.0);
       EXPECT_LT(s.furnace_to, s.furnace_max);
       EXPECT_NEAR(s.last.T1(), 600.0, 5.0);
     }},
    {"ADC stuck at 0x00", [](sim::FurnaceParams &, sim::FrontEnd &fe) { fe.adc_stuck = 0x00; }, 650,
     10, 700, 180, false, latched_blind},
    {"ADC stuck at 0xFF", [](sim::FurnaceParams &, sim::FrontEnd &fe) { fe.adc_stuck = 0xFF; }, 650,
     10, 700, 180, false, latched_blind},
    {"heater dead", [](sim::FurnaceParams &p, sim::FrontEnd &) { p.heater_dead = true; }, 25, 20,
     200, 450, false,
     [](const Seen &s) {
       EXPECT_TRUE(s.last.protection());
       EXPECT_EQ(s.last.heater(), 0.0);
       EXPECT_NEAR(s.last.T2(), 25.0, 0.5);
       EXPECT_GT(s.last.error(), 80.0);
       EXPECT_TRUE(s.last.running()) << "the program runs on, unheated";
     }},
    {"heater stuck on", [](sim::FurnaceParams &p, sim::FrontEnd &) { p.heater_stuck_on = true; },
     300, 10, 400, 60, true,
     [](const Seen &s) {
       EXPECT_TRUE(s.dac_zero) << "POWER 0 is obeyed";
       EXPECT_FALSE(s.power_switch_on);
       EXPECT_FALSE(s.last.power());
       EXPECT_EQ(s.last.heater(), 0.0);
       EXPECT_GT(s.last.T2(), s.furnace_from + 20.0) << "the furnace heats all the same";
       EXPECT_FALSE(s.last.protection()) << "the drive is zero: nothing for the watch to see";
     }},
};

TEST_F(HotBoard, FurnaceAndFrontEndFaults) {
  for (const FaultCase &c : kFaults) {
    SCOPED_TRACE(c.name);
    furnace.p = sim::FurnaceParams();
    front_end.adc_stuck = -1;
    furnace.reset(c.from_c);
    boot();
    c.set(furnace.p, front_end);
    start_program(c.rate_k_per_min, c.target_c, c.from_c);
    if (c.power_off) {
      send_frame(CMD_POWER, 0);
      run_passes(2);
    }
    Seen s;
    s.furnace_from = s.furnace_max = furnace.furnace_c();
    for (int i = 0; i * 5 < c.seconds; i++) {
      s.last = poll();
      run_for_ms(5000);
      s.furnace_max = std::max(s.furnace_max, furnace.furnace_c());
    }
    s.last = poll();
    s.furnace_to = furnace.furnace_c();
    s.dac_zero = front_end.dac_code[0] == zero_drive_code();
    s.power_switch_on = !board().level[PIN_POWER_N];
    c.check(s);
  }
}

// Random bytes between well-formed commands. After garbage the host waits out the read time-out,
// sends a lone carriage return (it ends a line being discarded) and waits again; then its next
// command is understood.
TEST_F(HotBoard, NoiseBurstsOnTheLink) {
  furnace.reset(97.0);  // the board reads it about 99.5 C, below the ramp's start
  start_program(10.0, 300.0, 100.0);
  std::mt19937_64 rng(20240611);
  int refused = 0;
  double last_setpoint = -1;
  for (int burst = 0; burst < 40; burst++) {
    SCOPED_TRACE(testing::Message() << "burst " << burst);
    std::string noise(1 + rng() % (burst % 4 == 3 ? 3000 : 200), '\0');
    for (char &ch : noise) ch = (char)(rng() & 0xFF);
    send(noise);
    settle();
    send("\r");
    settle();
    Answers a = split_answers(output());
    for (const std::string &l : a.lines) refused += l.find("MS Wrong data") != std::string::npos;

    zeb::Record r = poll();
    EXPECT_TRUE(r.running());
    EXPECT_TRUE(r.power());
    EXPECT_GT(r.heater(), 0.0);
    EXPECT_GT(r.setpoint(), last_setpoint) << "the ramp goes on";
    last_setpoint = r.setpoint();
    send("MS ID\r");
    run_passes(1);
    EXPECT_EQ(output(), "MS ID\r\nMS ZEB1\r\n");
  }
  EXPECT_GT(refused, 40);

  // Without the pause a command is swallowed into the garbage line, also into the rest of an
  // over-long line; after a pause longer than the read time-out the over-long line has ended.
  struct Case {
    const char *name;
    std::string noise;
    bool pause, answered;
  } cases[] = {{"short garbage, no pause", "abc", false, false},
               {"over-long line, no pause", std::string(2000, 'x'), false, false},
               {"over-long line, a pause", std::string(2000, 'x'), true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    send(c.noise);
    if (c.pause) settle();
    send("MS ID\r");
    run_for_ms(300);
    EXPECT_EQ(output().find("MS ZEB1") != std::string::npos, c.answered);
    send("\r");
    settle();
    output();
    send("MS ID\r");
    run_passes(1);
    EXPECT_EQ(output(), "MS ID\r\nMS ZEB1\r\n");
  }
}

}  // namespace
}  // namespace zebtest
