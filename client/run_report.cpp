// What became of a run: how it ended, and per segment the ramp rate asked for and achieved and
// how far the furnace lagged behind the set-point.
#include "client/run_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "src/protocol_defines.h"

namespace zeb {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPowerUpSetpoint = 15.0;

std::string fmt(const char *f, double a, double b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// The state a board reports right after power-up: nothing running, no heater permission, no
// recording, the start-up set-point and the endless hold.
bool power_up_state(const Row &r) {
  return r.running == 0 && r.power == 0 && r.recording == 0 && r.save_request == 0 &&
         r.code == CMD_HOLD && r.setpoint == kPowerUpSetpoint;
}

bool restart_between(const Row &prev, const Row &r) {
  if (r.t_s < prev.t_s) return true;  // a clock that starts again from zero
  // A program that ends leaves the power flag, the set-point and the recording as they were; a
  // program of holds alone, never powered, ends in a state that looks like power-up, and is taken
  // for the end it most likely is.
  return power_up_state(r) && !power_up_state(prev) &&
         (prev.power || prev.recording || prev.setpoint != kPowerUpSetpoint);
}

// Least-squares slope of y over t, per second; NaN with fewer than two distinct times.
template <class F>
double slope(const std::vector<Row> &rows, size_t a, size_t b, F y) {
  double mt = 0, my = 0;
  size_t n = b - a + 1;
  for (size_t i = a; i <= b; ++i) {
    mt += rows[i].t_s;
    my += y(rows[i]);
  }
  mt /= n;
  my /= n;
  double stt = 0, sty = 0;
  for (size_t i = a; i <= b; ++i) {
    stt += (rows[i].t_s - mt) * (rows[i].t_s - mt);
    sty += (rows[i].t_s - mt) * (y(rows[i]) - my);
  }
  return stt > 0 ? sty / stt : kNaN;
}

struct ProgramRamp {
  double rate_K_min;  // unsigned; NaN when no RATE came before the TO
};

std::vector<ProgramRamp> program_ramps(const std::vector<ProgramEntry> &prog) {
  std::vector<ProgramRamp> v;
  double rate = kNaN;
  for (const ProgramEntry &e : prog) {
    if (e.code == CMD_RATE) rate = std::fabs(e.value) * 60e6;
    if (e.code == CMD_TO) v.push_back({rate});
  }
  return v;
}

bool program_drops_power(const std::vector<ProgramEntry> &prog) {
  for (const ProgramEntry &e : prog)
    if (e.code == CMD_POWER && std::fabs(e.value) < 1.0) return true;  // truncates to 0
  return false;
}

// Whether the permission drop between rows p and r can be the program's POWER 0. The engine
// passes a POWER entry between two segments, and a TO grants the permission again: a drop within
// one segment, or in a ramp, is not the program's, whatever it holds.
bool programmed_drop(const Row &p, const Row &r, bool program_has_power_off) {
  bool new_segment = p.code != r.code || (r.code == CMD_HOLD && r.hold_left_s > p.hold_left_s);
  return program_has_power_off && r.code != CMD_TO && new_segment;
}

// The most T2 fell below the set-point over rows a..b where the heater was meant to follow it.
void behind_of(const std::vector<Row> &rows, size_t a, size_t b, const std::vector<bool> &excused,
               SegmentStats &s) {
  if (!s.running || (s.code != CMD_TO && s.code != CMD_HOLD)) return;
  for (size_t i = a; i <= b; ++i) {
    double behind = rows[i].setpoint - rows[i].T2;
    if (!excused[i] && behind > s.behind_K) {
      s.behind_K = behind;
      s.behind_at_s = rows[i].t_s;
    }
  }
}

std::vector<SegmentStats> segments_of(const std::vector<Row> &rows, const ReportInputs &in,
                                      const std::vector<bool> &excused) {
  std::vector<SegmentStats> segs;
  std::vector<size_t> first, last;
  int dir = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row &r = rows[i];
    int d = 0;
    if (r.code == CMD_TO && i > 0 && rows[i - 1].code == CMD_TO) {
      double dsp = r.setpoint - rows[i - 1].setpoint;
      d = dsp > 0 ? 1 : dsp < 0 ? -1 : dir;  // polls faster than the step see one set-point twice
    }
    bool same = i > 0 && r.code == rows[i - 1].code && (r.running != 0) == segs.back().running &&
                !(r.t_s < rows[i - 1].t_s) && (d == dir || segs.back().rows == 1 || d == 0);
    if (!same) {
      SegmentStats s;
      s.code = r.code;
      s.running = r.running != 0;
      segs.push_back(s);
      first.push_back(i);
      last.push_back(i);
      dir = 0;
    }
    if (d != 0) dir = d;
    segs.back().direction = r.code == CMD_TO ? dir : 0;
    segs.back().rows++;
    last.back() = i;
  }

  size_t ramps = 0;
  for (const SegmentStats &s : segs) ramps += s.code == CMD_TO && s.running;
  std::vector<ProgramRamp> prog = program_ramps(in.program);
  bool use_program = !prog.empty() && prog.size() == ramps;
  size_t k = 0;
  for (size_t j = 0; j < segs.size(); ++j) {
    SegmentStats &s = segs[j];
    size_t a = first[j], b = last[j];
    s.t_start_s = rows[a].t_s;
    s.t_end_s = rows[b].t_s;
    s.achieved_K_min = 60 * slope(rows, a, b, [](const Row &r) { return r.T2; });
    s.requested_K_min = kNaN;
    if (s.code == CMD_TO) {
      s.requested_K_min = 60 * slope(rows, a, b, [](const Row &r) { return r.setpoint; });
      if (use_program && s.running) {
        double want = prog[k++].rate_K_min;
        if (!std::isnan(want)) {
          s.requested_K_min = s.direction < 0 ? -want : want;
          s.requested_from_program = true;
        }
      }
    }
    double sum = 0;
    s.lag_max_K = -1e300;
    for (size_t i = a; i <= b; ++i) {
      double lag = rows[i].setpoint - rows[i].T2;
      sum += lag;
      if (lag > s.lag_max_K) s.lag_max_K = lag;
    }
    s.lag_mean_K = sum / s.rows;
    behind_of(rows, a, b, excused, s);
  }
  return segs;
}

const char *segment_name(const SegmentStats &s) {
  switch (s.code) {
    case CMD_FINISH:
      return "finish";
    case CMD_HOLD:
      return "hold";
    case CMD_RATE:
      return "rate";
    case CMD_TO:
      return s.direction > 0 ? "heat" : s.direction < 0 ? "cool" : "to";
    case CMD_SAVE:
      return "save";
    case CMD_MEASUREON:
      return "measure on";
    case CMD_MEASUREOFF:
      return "measure off";
    case CMD_COOL:
      return "cool wait";
    case CMD_POWER:
      return "power";
  }
  return "other";
}

// What the records show before the trip at rows[at]: a reading outside the plausible range, or
// the heater at full power for a stretch with T2 hardly rising.
std::string protection_seen(const std::vector<Row> &rows, size_t at, const ReportInputs &in) {
  const Row &p = rows[at - 1];
  for (double t : {p.T1, p.T2, rows[at].T1, rows[at].T2})
    if (!(t >= in.plausible_low_C && t <= in.plausible_high_C))
      return fmt("implausible reading (T1 %.1f C", rows[at].T1) + fmt(", T2 %.1f C)", rows[at].T2);
  size_t from = at;
  while (from > 0 && rows[from - 1].heater >= 1.0) --from;
  if (from < at) {
    double low = rows[from].T2;
    for (size_t i = from; i < at; ++i) low = std::min(low, rows[i].T2);
    return fmt("heater at full power for %.0f s", rows[at].t_s - rows[from].t_s) +
           fmt(" with T2 rising %.1f K", rows[at - 1].T2 - low) +
           fmt(" (T2 %.1f C, set-point", rows[at].T2) + fmt(" %.1f C)", rows[at].setpoint);
  }
  return fmt("T1 %.1f C", rows[at].T1) + fmt(", T2 %.1f C", rows[at].T2);
}

}  // namespace

const char *to_string(RunEndReason r) {
  switch (r) {
    case RunEndReason::Finished:
      return "finished";
    case RunEndReason::UserStop:
      return "stopped by the user";
    case RunEndReason::TimeLimit:
      return "time limit reached";
    case RunEndReason::LinkLost:
      return "link lost";
    case RunEndReason::BoardRestarted:
      return "board restarted";
    case RunEndReason::ProtectionTripped:
      return "heater protection tripped";
    case RunEndReason::PowerWithdrawn:
      return "heater permission withdrawn (host silence)";
    case RunEndReason::OverTemperature:
      return "over-temperature cut";
    case RunEndReason::Incomplete:
      return "records end while running";
  }
  return "?";
}

namespace {

// What the rows show happened, each kind at its first time (NaN: never), and the events in time
// order with their times.
struct Scan {
  double t_restart = kNaN, t_power = kNaN, t_hot = kNaN, t_finish = kNaN, t_trip = kNaN;
  std::string trip_detail;
  bool ran = false;
  std::vector<std::pair<double, std::string>> events;
  // Rows where the heater was not meant to follow the set-point: after the program's POWER 0
  // until the permission came back, and once the protection has tripped.
  std::vector<bool> excused;
};

void power_dropped(const Row &p, const Row &r, bool programmed_power_off, Scan &sc) {
  if (programmed_drop(p, r, programmed_power_off)) {
    sc.events.push_back(
        {r.t_s, fmt("heater permission dropped at %.1f s (POWER 0 in the program)", r.t_s)});
    return;
  }
  sc.events.push_back(
      {r.t_s, fmt("heater permission withdrawn while running at %.1f s: host silence (no "
                  "keep-alive for over 50 s of the board's clock; %.1f s since the previous "
                  "record)",
                  r.t_s, r.t_s - p.t_s)});
  if (std::isnan(sc.t_power)) sc.t_power = r.t_s;
}

Scan scan_rows(const std::vector<Row> &rows, const ReportInputs &in) {
  Scan sc;
  sc.ran = rows[0].running != 0;
  sc.excused.assign(rows.size(), rows[0].protection != 0);
  bool programmed_power_off = program_drops_power(in.program), meant_off = false;
  for (size_t i = 1; i < rows.size(); ++i) {
    const Row &p = rows[i - 1], &r = rows[i];
    if (restart_between(p, r)) {
      sc.events.push_back({r.t_s, fmt("board restarted (power-up state) at %.1f s", r.t_s)});
      if (std::isnan(sc.t_restart) && sc.ran) sc.t_restart = r.t_s;
      sc.ran = false;
      meant_off = false;
      continue;
    }
    if (r.running) sc.ran = true;
    if (r.protection && !p.protection) {
      sc.trip_detail = protection_seen(rows, i, in);
      sc.events.push_back(
          {r.t_s, fmt("heater protection tripped at %.1f s: ", r.t_s) + sc.trip_detail});
      if (std::isnan(sc.t_trip)) sc.t_trip = r.t_s;
    }
    if (p.power && !r.power && p.running && r.running && r.code != CMD_POWER && !r.protection) {
      power_dropped(p, r, programmed_power_off, sc);
      meant_off = programmed_drop(p, r, programmed_power_off);
    }
    if (r.power) meant_off = false;
    sc.excused[i] = meant_off || r.protection;
    bool hot = (r.T1 > in.overtemp_C || r.T2 > in.overtemp_C) && r.heater == 0;
    bool was_hot = (p.T1 > in.overtemp_C || p.T2 > in.overtemp_C) && p.heater == 0;
    if (hot && !was_hot) {
      sc.events.push_back({r.t_s, fmt("over-temperature cut at %.1f s (T1 %.1f C", r.t_s, r.T1) +
                                      fmt(", T2 %.1f C)", r.T2)});
      if (std::isnan(sc.t_hot)) sc.t_hot = r.t_s;
    }
    if (p.running && !r.running) {
      sc.events.push_back({r.t_s, fmt("program ended at %.1f s", r.t_s)});
      sc.t_finish = r.t_s;
    }
  }
  if (rows.back().running) sc.t_finish = kNaN;  // started again later and still running
  return sc;
}

// The end reason: the first cause in this order: the session's word, a restart, a tripped
// protection, a withdrawn permission, an over-temperature cut, records that stop while the
// program runs, the program's end.
void decide_end(const std::vector<Row> &rows, const ReportInputs &in, const Scan &sc, double silent,
                RunReport &rep) {
  auto end = [&rep](RunEndReason why, double t, const std::string &detail) {
    rep.end = why;
    rep.end_t_s = t;
    rep.end_detail = detail;
  };
  if (in.has_session_end)
    end(in.session_end, rep.t_last_s, "as the session reports");
  else if (!std::isnan(sc.t_restart))
    end(RunEndReason::BoardRestarted, sc.t_restart, "the records show the power-up state again");
  else if (!std::isnan(sc.t_trip))
    end(RunEndReason::ProtectionTripped, sc.t_trip, sc.trip_detail);
  else if (!std::isnan(sc.t_power))
    end(RunEndReason::PowerWithdrawn, sc.t_power,
        "the heater permission dropped while the program ran: the host was silent");
  else if (!std::isnan(sc.t_hot))
    end(RunEndReason::OverTemperature, sc.t_hot,
        "a temperature above the limit with the heater off");
  else if (silent > in.link_lost_s && rows.back().running)
    end(RunEndReason::LinkLost, rep.t_last_s, fmt("no records for %.1f s at the end", silent));
  else if (!std::isnan(sc.t_finish))
    end(RunEndReason::Finished, sc.t_finish, "the program stopped running");
  else
    end(RunEndReason::Incomplete, rep.t_last_s,
        sc.ran ? "the last record still shows the program running" : "the program never ran");
}

}  // namespace

RunReport make_report(const std::vector<Row> &rows, const ReportInputs &in) {
  RunReport rep;
  rep.rows = rows.size();
  if (rows.empty()) {
    rep.end = in.has_session_end ? in.session_end : RunEndReason::Incomplete;
    rep.end_detail = "no records";
    return rep;
  }
  rep.t_first_s = rows.front().t_s;
  rep.t_last_s = rows.back().t_s;
  Scan sc = scan_rows(rows, in);
  double silent = in.session_end_t_s - rep.t_last_s;
  if (silent > in.link_lost_s)
    sc.events.push_back(
        {rep.t_last_s, fmt("no records for the last %.1f s of the session", silent)});
  decide_end(rows, in, sc, silent, rep);
  rep.segments = segments_of(rows, in, sc.excused);
  for (size_t j = 0; j < rep.segments.size(); ++j) {
    const SegmentStats &g = rep.segments[j];
    if (!(g.behind_K > in.max_lag_K)) continue;
    std::string where = fmt("T2 %.1f K behind at %.1f s", g.behind_K, g.behind_at_s);
    if (rep.not_followed.empty()) rep.not_followed = where;
    RunReport one;
    one.not_followed = where;
    sc.events.push_back({g.behind_at_s, not_followed_text(one) + fmt(" (segment %.0f, ", j + 1.0) +
                                            segment_name(g) + ")"});
  }
  std::stable_sort(sc.events.begin(), sc.events.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &e : sc.events) rep.events.push_back(std::move(e.second));
  return rep;
}

std::string not_followed_text(const RunReport &r) {
  return r.not_followed.empty() ? "" : "the furnace did not follow the program: " + r.not_followed;
}

std::string render_report(const RunReport &r) {
  std::string s =
      fmt("run: %.0f records", r.rows) + fmt(", %.1f s to %.1f s\n", r.t_first_s, r.t_last_s);
  s += std::string("end: ") + to_string(r.end) + fmt(" at %.1f s", r.end_t_s) + " (" +
       r.end_detail + ")";
  if (!r.not_followed.empty()) s += ", but " + not_followed_text(r);
  s += "\n";
  for (const std::string &e : r.events) s += "  " + e + "\n";
  if (r.segments.empty()) return s;
  s += "  #  segment      from/s     to/s   rows  asked K/min  got K/min  lag mean/K  lag max/K\n";
  char buf[200];
  int k = 0;
  for (const SegmentStats &g : r.segments) {
    std::string asked = std::isnan(g.requested_K_min) ? "          -"
                                                      : fmt("%10.2f", g.requested_K_min) +
                                                            (g.requested_from_program ? "p" : "s");
    std::string got = std::isnan(g.achieved_K_min) ? "        -" : fmt("%9.2f", g.achieved_K_min);
    std::snprintf(buf, sizeof buf, "%3d  %-11s %8.1f %8.1f %6zu  %s  %s  %10.2f %10.2f\n", ++k,
                  segment_name(g), g.t_start_s, g.t_end_s, g.rows, asked.c_str(), got.c_str(),
                  g.lag_mean_K, g.lag_max_K);
    s += buf;
  }
  s += "  (asked: p from the program, s from the set-point's slope)\n";
  return s;
}

}  // namespace zeb
