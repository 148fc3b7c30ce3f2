// The test board with the simulated furnace on its front end, untraced since its runs last
// simulated hours, and the host's side of a program run on it: start, poll, settle.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "client/protocol.h"
#include "fixture.h"
#include "sim/furnace.h"
#include "src/ZEB_board.h"
#include "src/ad_da.h"

namespace zebtest {

// The code r_da latches on DAC 0 for 0.0 units with the default DAC calibration: the heater's
// zero drive.
inline uint32_t zero_drive_code() {
  return (uint32_t)((0.0 - DAC_OUTPUT_OFFSET) * CONV_HALF_CODE + CONV_HALF_CODE);
}

// The board's output taken apart.
struct Answers {
  std::vector<std::string> lines;
  std::vector<zeb::Record> records;
};

Answers split_answers(const std::string &bytes);

// The furnace goes on after the firmware's first power-up, with a little converter noise unless a
// test's fixture asks for none.
class FurnaceOnBoard : public Firmware {
 protected:
  sim::Furnace &furnace = rig.furnace;
  double noise_units = 0.002;

  void SetUp() override;

  // Loads FILL, RATE, TO target, FINISH, puts the set-point at `from` (BACK) and starts; the TO
  // entry grants the heater power. A keep-alive goes first: the board's clock runs on across a
  // boot, so a new boot may already stand beyond the host-silence limit.
  void start_program(double k_per_min, double target, double from = 25.0);
  // One poll (also the keep-alive), answered in the next pass.
  zeb::Record poll();
  // Runs until every byte sent has been taken and the read time-out has passed, so that the next
  // bytes start a new message (unless an over-long line is still being discarded).
  void settle();
  // The heater drive the last control step put out is zero.
  bool drive_zero() {
    return front_end.dac_code[0] == zero_drive_code() && board().level[PIN_POWER_N];
  }
};

// The same board on a furnace whose converters read without noise.
class HotBoard : public FurnaceOnBoard {
 protected:
  HotBoard() { noise_units = 0.0; }
};

}  // namespace zebtest
