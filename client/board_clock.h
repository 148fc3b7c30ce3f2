// The run's time axis from the board's own clock: the measuring time each record carries, so
// that rates, peak widths and areas do not depend on how fast the host polls or how fast a
// simulated board runs against the host's clock; and the board's pace against the host's clock,
// so that the host can poll and keep the heater permission alive on the board's clock.
#pragma once

#include "client/record.h"

namespace zeb {

// Board seconds between two records, as far as they show it: the measuring time while the board
// measures, the set-point's progress along one ramp, the time left of one timed hold. NaN where
// they show nothing of it (a cool-down wait, an endless hold, a change of segment between them).
double board_seconds_between(const Record &earlier, const Record &later);

class BoardClock {
 public:
  // The run's time, in seconds, of record r received at host_s on the host's clock. While the
  // board measures, the time advances with its measuring time; where it does not (before
  // MEASUREON, after MEASUREOFF, a measuring time that starts again) it advances with the board's
  // progress as the records show it (board_seconds_between), else with the host's clock scaled
  // by the board's pace, so the axis never runs backwards.
  double time_of(const Record &r, double host_s);
  // Board seconds per host second, measured over every stretch between records that showed the
  // board's clock (from the first records on, before MEASUREON too); 1 until known.
  double pace() const { return pace_; }
  bool pace_measured() const { return measured_; }

 private:
  bool have_ = false;
  Record last_{};
  double last_t_ = 0, last_host_ = 0;
  bool last_measuring_ = false;
  // The last row with a new measuring time: where the board's clock takes the axis on from.
  double base_t_ = 0, base_mtime_ = 0;
  // Board and host seconds of the stretches whose board time the records showed.
  double known_board_ = 0, known_host_ = 0;
  double pace_ = 1.0;
  bool measured_ = false;
};

}  // namespace zeb
