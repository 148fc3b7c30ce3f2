// The run's time axis from the board's measuring time, and the board's pace.
#include "client/board_clock.h"

#include <algorithm>
#include <cmath>

#include "src/protocol_defines.h"

namespace zeb {

namespace {
// A pace is only taken from stretches at least this long on the host's clock: over a few
// milliseconds the host's reading of its own clock jitters too much.
const double kMinPaceSpanS = 0.05;
const double kMinPace = 1e-3, kMaxPace = 1e4;
// Holds this long are the board's endless hold; far shorter ones already lose the microseconds
// in a double's precision.
const double kLongestTimedHoldUs = 1e15;

bool measuring(const Record &r) {
  return r.recording() && std::isfinite(r.mtime_us) && r.mtime_us >= 0;
}

bool timed_hold(const Record &r) {
  return r.code() == CMD_HOLD && std::isfinite(r.paramdata) && r.paramdata >= 0 &&
         r.paramdata < kLongestTimedHoldUs;
}

}  // namespace

double board_seconds_between(const Record &a, const Record &b) {
  if (measuring(a) && measuring(b) && b.mtime_us >= a.mtime_us)
    return (b.mtime_us - a.mtime_us) / 1e6;
  // One ramp: the set-point moves by the rate (degrees per microsecond) every microsecond until
  // it reaches the target, where the segment ends.
  if (a.code() == CMD_TO && b.code() == CMD_TO && a.rate == b.rate && a.paramdata == b.paramdata &&
      std::isfinite(a.rate) && a.rate != 0 && b.setpoint() != b.paramdata) {
    double us = (b.setpoint() - a.setpoint()) / a.rate;
    if (std::isfinite(us) && us >= 0) return us / 1e6;
  }
  // One hold: the record shows the time it has left.
  if (timed_hold(a) && timed_hold(b) && b.paramdata <= a.paramdata)
    return (a.paramdata - b.paramdata) / 1e6;
  return NAN;
}

double BoardClock::time_of(const Record &r, double host_s) {
  const double mtime = r.mtime_us / 1e6;
  const bool now_measuring = measuring(r);
  const bool continuing = have_ && now_measuring && last_measuring_ && mtime >= base_mtime_;
  const double dh = have_ ? host_s - last_host_ : 0.0;
  const double db = have_ ? board_seconds_between(last_, r) : NAN;
  const double by_host = have_ ? last_t_ + (dh > 0 ? dh * pace_ : 0.0) : 0.0;
  double t;
  if (continuing && mtime > base_mtime_) {
    // A new measurement: its own time, never before a row already given.
    t = std::max(base_t_ + (mtime - base_mtime_), last_t_);
    base_t_ = t;
    base_mtime_ = mtime;
  } else if (continuing) {
    t = by_host;  // the same measurement polled again, or a board whose clock stands still
  } else {
    t = !have_ ? (now_measuring ? mtime : 0.0) : std::isfinite(db) ? last_t_ + db : by_host;
    if (now_measuring) {
      base_t_ = t;
      base_mtime_ = mtime;
    }
  }
  if (std::isfinite(db) && dh > 0) {
    known_board_ += db;
    known_host_ += dh;
    double p = known_board_ / known_host_;
    if (known_host_ >= kMinPaceSpanS && p >= kMinPace && p <= kMaxPace) {
      pace_ = p;
      measured_ = true;
    }
  }
  have_ = true;
  last_ = r;
  last_t_ = t;
  last_host_ = host_s;
  last_measuring_ = now_measuring;
  return t;
}

}  // namespace zeb
