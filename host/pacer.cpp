// The real-time pacer of the simulated board's clock.
#include "pacer.h"

#include <time.h>

namespace sim {

namespace {
// Sleeps shorter than this are left to accumulate: a loop pass takes many tiny waits.
const int64_t kMinSleepNs = 1000000;
// A machine that falls this far behind (stopped in a debugger, overloaded) does not make the board
// rush to catch up afterwards; the pacing starts again from where it is.
const int64_t kMaxLagNs = 200000000;
}  // namespace

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void Pacer::attach(Board &b) {
  b.on_advance.push_back([this](Board &board) { pace(board); });
}

void Pacer::pace(Board &b) {
  int64_t real = monotonic_ns();
  if (!started_ || b.now_us < virt0_us_) {
    started_ = true;
    real0_ns_ = real;
    virt0_us_ = b.now_us;
    return;
  }
  int64_t due = real0_ns_ + (int64_t)((double)(b.now_us - virt0_us_) * 1000.0 / speed_);
  if (due - real < -kMaxLagNs) {
    real0_ns_ = real;
    virt0_us_ = b.now_us;
    return;
  }
  if (due - real < kMinSleepNs) return;
  timespec ts;
  ts.tv_sec = (time_t)(due / 1000000000);
  ts.tv_nsec = (long)(due % 1000000000);
  // A signal cuts the sleep short; the caller looks at its stop flag after the pass.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

}  // namespace sim
