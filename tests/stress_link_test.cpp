// A host that stops reading or trickles its bytes must not hold the control loop: on the simulated
// furnace, with the board's clock running through every wait, the control step keeps coming at
// least every 1.5 s and the over-temperature cut and the host-silence rule act in time.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/ad_da.h"
#include "src/period.h"
#include "stress_board.h"

namespace zebtest {
namespace {

const uint64_t kMaxStepGapUs = 1500000;

struct HostCase {
  const char *name;
  bool reading;    // the host takes what the board sends
  bool polls;      // a record poll every second (also the keep-alive); not with a trickle
  bool test_on;    // TEST 1: a diagnostic line from every control step
  int trickle_ms;  // > 0: the host sends a never-ending line one byte at this interval
};

const HostCase kHosts[] = {
    {"stops reading while polling", false, true, false, 0},
    {"stops reading with TEST on", false, true, true, 0},
    {"trickles a line, no keep-alive", true, false, false, 90},
    {"trickles a line and stops reading", false, false, true, 90},
};

class HeldLink : public HotBoard, public ::testing::WithParamInterface<HostCase> {
 protected:
  uint64_t worst_gap_us = 0;
  double furnace_max = 0;
  uint64_t last_step_us = 0;

  // Runs passes for ms of board time with the host behaving as c says, noting the longest time
  // between two control steps and the hottest the furnace got.
  void run_host(const HostCase &c, uint64_t ms) {
    uint64_t end = now() + ms * 1000, next_poll = now();
    // The trickle is scheduled on the board's clock, so its bytes keep coming during a pass.
    if (c.trickle_ms > 0)
      for (uint64_t t = now(); t < end; t += (uint64_t)c.trickle_ms * 1000) link.arrive("x", t);
    while (now() < end) {
      if (c.polls && now() >= next_poll) {
        send_frame(CMD_POLL, 0);
        next_poll = now() + 1000000;
      }
      sim::run_pass();
      if (t_onestep != last_step_us) {
        worst_gap_us = std::max(worst_gap_us, t_onestep - last_step_us);
        last_step_us = t_onestep;
      }
      furnace_max = std::max(furnace_max, furnace.furnace_c());
      if (tempm_1 > tempmax || tempm_2 > tempmax) {
        ASSERT_EQ(hpower, 0.0);
      }
    }
  }
};

// The furnace starts just below the cut with a program that asks for more: only control steps
// that keep coming stop it near 600 °C.
TEST_P(HeldLink, ControlStepKeepsComing) {
  const HostCase &c = GetParam();
  furnace.reset(590.0);
  send_line("PA 15");  // follows the ramp closely, as the example programs do
  run_passes(1);
  start_program(20.0, 700.0, 590.0);
  send_line(c.test_on ? "TEST 1" : "TEST 0");
  run_passes(2);
  output();
  link.reading = c.reading;
  last_step_us = t_onestep;
  run_host(c, 120000);
  EXPECT_LE(worst_gap_us, kMaxStepGapUs);
  EXPECT_GT(furnace_max, 600.0) << "the program drove the furnace to the cut";
  EXPECT_LT(furnace_max, 625.0) << "and the cut held it there";
  if (!c.polls) {
    EXPECT_EQ(poweron, 0) << "no keep-alive for 120 s: the permission is withdrawn";
    EXPECT_TRUE(drive_zero());
  } else {
    EXPECT_EQ(poweron, 1) << "polls are keep-alives even when their records are dropped";
  }

  // The host reads again: the next poll is answered with a whole record.
  link.reading = true;
  settle();
  send_line("TEST 0");
  settle();
  output();
  zeb::Record r = poll();
  EXPECT_GT(r.T2(), 500.0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HeldLink, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostCase> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// The silence rule counts from the last keep-alive while the host trickles bytes that never end a
// message: it acts within one pass of the 50 s, as with a quiet link.
TEST_F(HotBoard, SilenceRuleActsWhileALineTrickles) {
  furnace.reset(100.0);
  start_program(10.0, 300.0, 100.0);
  poll();
  const uint64_t keepalive_ms = ledt;
  uint64_t withdrawn_at = 0;
  for (uint64_t t = now(); t < (keepalive_ms + 60000) * 1000; t += 90000) link.arrive("y", t);
  while (now() < (keepalive_ms + 60000) * 1000) {
    sim::run_pass();
    if (!withdrawn_at && poweron == 0) withdrawn_at = now();
  }
  ASSERT_GT(withdrawn_at, 0u);
  EXPECT_GT(withdrawn_at, (keepalive_ms + 50000) * 1000);
  EXPECT_LT(withdrawn_at, (keepalive_ms + 50000) * 1000 + kMaxStepGapUs);
}

// Silence counted in 64 bits: a host silent for just under a multiple of 2^32 ms does not get a
// window in which the permission is kept.
TEST_F(HotBoard, LongSilenceLeavesNoWindowAtTheWrap) {
  furnace.reset(25.0);
  run_passes(2);
  ledt = 1000;
  // The 64-bit count stands 2^32 ms after the last keep-alive, less 10 s.
  clockms = ledt + 4294967296ull - 10000;
  clocklast = millis();
  poweron = 1;
  for (int i = 0; i < 2000; i++) {
    sim::run_pass();
    ASSERT_EQ(poweron, 0) << "pass " << i;
    poweron = 1;
  }
}

}  // namespace
}  // namespace zebtest
