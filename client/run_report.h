// What became of a run: how it ended, and per segment the ramp rate asked for and achieved and
// how far the furnace lagged behind the set-point.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "client/record.h"

namespace zeb {

enum class RunEndReason {
  Finished,           // the program reached its FINISH
  UserStop,           // the user stopped the session
  TimeLimit,          // the session's time limit ran out
  LinkLost,           // the board stopped answering
  BoardRestarted,     // the records show the power-up state in the middle of the run
  ProtectionTripped,  // the board's heater protection latched (implausible reading, no rise)
  PowerWithdrawn,     // the heater permission dropped while running (host silence)
  OverTemperature,    // T1 or T2 above the cut-off with the heater off
  Incomplete,         // the records end while the program still runs, with no reason known
};
const char *to_string(RunEndReason r);

// One entry of the program as loaded, in the board's units (RATE in degrees C per microsecond).
struct ProgramEntry {
  int code;
  double value;
};

struct ReportInputs {
  // The session's own account of the end, when it has one (user stop, time limit, no answer);
  // it overrides what the rows suggest.
  bool has_session_end = false;
  RunEndReason session_end = RunEndReason::Incomplete;
  // When the session gave up, on the rows' clock; NaN when unknown. Rows that stop more than
  // link_lost_s before it mean the link was lost.
  double session_end_t_s = std::numeric_limits<double>::quiet_NaN();
  double link_lost_s = 5.0;
  // The program, when known: gives the requested ramp rates and tells a programmed POWER 0 from
  // a withdrawal by host silence.
  std::vector<ProgramEntry> program;
  double overtemp_C = 600.0;  // the board's fixed over-temperature limit
  // The board's plausible reading range: outside it the heater protection trips.
  double plausible_low_C = -100.0, plausible_high_C = 1500.0;
  // T2 further than this below the set-point in a ramp or a hold, with the heater permitted or
  // withdrawn against the program's will: the furnace did not follow the program. Far beyond the
  // regulator's lag on this furnace (a few K with PA 15, under 20 K at 10 K/min with the board's
  // own gains); a furnace that cools more slowly than asked is shown in the lag columns only,
  // since it cools only as fast as it loses heat.
  double max_lag_K = 50.0;
};

struct SegmentStats {
  int code = 0;
  int direction = 0;  // ramps: +1 heating, -1 cooling
  bool running = false;
  double t_start_s = 0, t_end_s = 0;
  size_t rows = 0;
  // K/min; NaN where there is none (a requested rate outside ramps, a fit over fewer than 2 rows).
  double requested_K_min = 0, achieved_K_min = 0;
  bool requested_from_program = false;
  double lag_mean_K = 0, lag_max_K = 0;  // set-point minus T2
  // The most T2 fell behind (below) the set-point where the heater was meant to follow it, and
  // when; 0 when it never did.
  double behind_K = 0, behind_at_s = 0;
};

struct RunReport {
  RunEndReason end = RunEndReason::Incomplete;
  double end_t_s = 0;  // when the end showed in the records (or the last row)
  std::string end_detail;
  std::vector<std::string> events;  // everything noticed, in time order
  std::vector<SegmentStats> segments;
  // Empty when the furnace followed the program; otherwise the first place where it did not
  // ("T2 226.0 K behind at 312.0 s"), which the end names beside its reason.
  std::string not_followed;
  size_t rows = 0;
  double t_first_s = 0, t_last_s = 0;
};

RunReport make_report(const std::vector<Row> &rows, const ReportInputs &in = ReportInputs());

std::string render_report(const RunReport &r);

// "the furnace did not follow the program: T2 226.0 K behind at 312.0 s", or empty when it did:
// what the tools add to a run's end.
std::string not_followed_text(const RunReport &r);

}  // namespace zeb
