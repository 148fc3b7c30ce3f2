// Shared by the stress tests: the firmware on the simulated furnace, a program start, and the
// board's answers split into text lines and decoded data records.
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
inline uint32_t zero_drive_code() { return (uint32_t)((0.0 - 0.002) * 131072 + 131072); }

// The board's output taken apart.
struct Answers {
  std::vector<std::string> lines;
  std::vector<zeb::Record> records;
};

inline Answers split_answers(const std::string &bytes) {
  zeb::StreamDecoder dec;
  dec.feed(bytes);
  Answers a;
  zeb::Message m;
  while (dec.next(m) || dec.flush(m)) {
    if (m.kind == zeb::Message::RecordMsg)
      a.records.push_back(m.record);
    else
      a.lines.push_back(m.text);
  }
  return a;
}

class HotBoard : public Firmware {
 protected:
  sim::Furnace furnace;

  void SetUp() override {
    Firmware::SetUp();
    board().trace_on = false;  // long runs: the trace would grow by the million
    furnace.attach(board(), front_end);
  }

  // Loads FILL, RATE, TO target, FINISH, puts the set-point at `from` (BACK) and starts; the TO
  // entry grants the heater power. A keep-alive goes first: the board's clock runs on across a
  // boot, so a new boot may already stand beyond the host-silence limit.
  void start_program(double k_per_min, double target, double from = 25.0) {
    const double entries[][2] = {{120, 0},   {1, 0}, {3, k_per_min / 60e6}, {4, target}, {0, 0},
                                 {15, from}, {13, 0}};
    for (const auto &e : entries) {
      send_frame(e[0], e[1]);
      run_passes(1);
    }
    run_passes(3);  // the engine takes the rate, then the target
    output();
  }

  // One poll (also the keep-alive), answered in the next pass.
  zeb::Record poll() {
    send_frame(24, 0);
    run_passes(1);
    Answers a = split_answers(output());
    EXPECT_EQ(a.records.size(), 1u);
    return a.records.empty() ? zeb::Record{} : a.records.back();
  }

  // Runs until every byte sent has been taken and the read time-out has passed, so that the next
  // bytes start a new message (unless an over-long line is still being discarded).
  void settle() {
    while (link.pending() > 0) run_passes(1);
    run_for_ms(300);
  }

  // The heater drive the last control step put out is zero.
  bool drive_zero() {
    return front_end.dac_code[0] == zero_drive_code() && board().level[PIN_POWER_N];
  }
};

}  // namespace zebtest
