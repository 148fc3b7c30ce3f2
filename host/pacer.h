// Real-time pacing of the simulated board's clock: the virtual clock may not run ahead of the real
// monotonic clock times the speed factor.
#pragma once

#include <stdint.h>

#include "board.h"

namespace sim {

// The real monotonic clock in nanoseconds.
int64_t monotonic_ns();

class Pacer {
 public:
  explicit Pacer(double speed) : speed_(speed) {}
  // Hooks the pacer into the board's advances; the pacer must outlive the hook.
  void attach(Board &b);
  // Sleeps until real time has caught up with the board's clock.
  void pace(Board &b);

 private:
  double speed_;
  bool started_ = false;
  int64_t real0_ns_ = 0;
  uint64_t virt0_us_ = 0;
};

}  // namespace sim
