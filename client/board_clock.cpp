// The run's time axis from the board's measuring time.
#include "client/board_clock.h"

#include <algorithm>
#include <cmath>

namespace zeb {

namespace {
// A pace is only taken from a stretch at least this long on the host's clock: over a few
// milliseconds the host's reading of its own clock jitters too much.
const double kMinPaceSpanS = 0.05;
const double kMinPace = 1e-3, kMaxPace = 1e4;
}  // namespace

double BoardClock::time_of(const Record &r, double host_s) {
  const double mtime = r.mtime_us / 1e6;
  const bool measuring = r.recording() && std::isfinite(mtime) && mtime >= 0;
  const bool continuing = have_ && measuring && last_measuring_ && mtime >= base_mtime_;
  const double dh = have_ ? host_s - last_host_ : 0.0;
  const double by_host = have_ ? last_t_ + (dh > 0 ? dh * pace_ : 0.0) : 0.0;
  double t;
  if (continuing && mtime > base_mtime_) {
    // A new measurement: its own time, never before a row already given.
    t = std::max(base_t_ + (mtime - base_mtime_), last_t_);
    base_t_ = t;
    base_mtime_ = mtime;
    double span = host_s - anchor_host_;
    if (span >= kMinPaceSpanS && mtime > anchor_mtime_) {
      double p = (mtime - anchor_mtime_) / span;
      if (p >= kMinPace && p <= kMaxPace) {
        pace_ = p;
        measured_ = true;
      }
    }
  } else if (continuing) {
    t = by_host;  // the same measurement polled again, or a board whose clock stands still
  } else {
    t = !have_ && measuring ? mtime : by_host;
    if (measuring) {
      base_t_ = t;
      base_mtime_ = mtime;
      anchor_mtime_ = mtime;
      anchor_host_ = host_s;
    }
  }
  have_ = true;
  last_t_ = t;
  last_host_ = host_s;
  last_measuring_ = measuring;
  return t;
}

}  // namespace zeb
