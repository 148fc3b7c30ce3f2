// The run's time axis from the board's own clock: the measuring time each record carries, so
// that rates, peak widths and areas do not depend on how fast the host polls or how fast a
// simulated board runs against the host's clock.
#pragma once

#include "client/record.h"

namespace zeb {

class BoardClock {
 public:
  // The run's time, in seconds, of record r received at host_s on the host's clock. While the
  // board measures, the time advances with its measuring time; where it does not (before
  // MEASUREON, after MEASUREOFF, a measuring time that starts again) it advances with the host's
  // clock scaled by the board's pace, so the axis never runs backwards.
  double time_of(const Record &r, double host_s);
  // Board seconds per host second, measured over the present measuring stretch; 1 until known.
  double pace() const { return pace_; }
  bool pace_measured() const { return measured_; }

 private:
  bool have_ = false;
  double last_t_ = 0, last_host_ = 0;
  bool last_measuring_ = false;
  // The last row with a new measuring time: where the board's clock takes the axis on from.
  double base_t_ = 0, base_mtime_ = 0;
  // Start of the present measuring stretch, on both clocks, for the pace.
  double anchor_mtime_ = 0, anchor_host_ = 0;
  double pace_ = 1.0;
  bool measured_ = false;
};

}  // namespace zeb
