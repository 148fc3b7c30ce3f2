// The run of a program on a board: set-up, loading, START, polling, and the end of the run.
#include "client/session.h"

#include <stdio.h>

#include <algorithm>

#include "client/board_clock.h"
#include "client/commands.h"
#include "client/csv.h"
#include "src/protocol_defines.h"

namespace zeb {

namespace {

const char kEcho[] = "MS Get data from USB ";
// Reads are done in slices this long so that Ctrl-C and keep-alives are seen in time.
const double kSliceS = 0.25;
// Deadlines closer than this count as reached: the simulated board's clock counts whole
// microseconds, so a shorter wait would not move it and the loop would never end.
const double kTickS = 1e-6;
// Polls in a row without a record before the board is taken for gone.
const int kMaxMisses = 5;
// The poll interval, on the host's clock, while the board's pace is not yet known, so that the
// first rows are not far apart on a board that runs ahead of the host; after this many rows
// without a pace (a program that shows nothing of the board's clock: no ramp, hold or
// measurement) the polls go at the interval asked for on the host's clock, while the keep-alives
// go on as often as the fastest board needs.
const double kFirstPollsS = 0.1;
const size_t kPaceRows = 8;
// The first poll comes this soon after START.
const double kFirstPollS = 0.05;
// Holds this long are the board's endless hold.
const double kEndlessUs = 1e29;

bool echoes(int code) { return code != CMD_ID && code != CMD_RESET && code != kCodePoll; }

}  // namespace

const char *to_string(RunEnd e) {
  switch (e) {
    case RunEnd::Finished:
      return "finished";
    case RunEnd::MaxTime:
      return "time limit reached";
    case RunEnd::Interrupted:
      return "interrupted";
    case RunEnd::NoAnswer:
      return "no answer from the board";
  }
  return "?";
}

bool Session::pump(double timeout_s) {
  std::string bytes = t_.receive(timeout_s);
  if (bytes.empty()) {
    // The stream went quiet: what is left is an unfinished line or garbage.
    Message m;
    while (dec_.flush(m)) inbox_.push_back(m);
    return false;
  }
  dec_.feed(bytes);
  Message m;
  while (dec_.next(m)) inbox_.push_back(m);
  return true;
}

void Session::note(const Message &m) {
  if (m.kind == Message::Garbage) {
    ++garbage_;
    return;
  }
  if (m.kind != Message::Line || m.text.compare(0, sizeof kEcho - 1, kEcho) == 0 || !log_) return;
  if (++logged_ <= kMaxLoggedLines)
    *log_ << "board: " << m.text << "\n";
  else if (logged_ == kMaxLoggedLines + 1)
    *log_ << "zeb: warning: the board sent over " << kMaxLoggedLines
          << " lines nobody asked for; the rest are not shown\n";
}

bool Session::await(const std::function<bool(const Message &)> &want, double timeout_s,
                    Message *got) {
  double deadline = t_.now() + timeout_s;
  for (;;) {
    while (!inbox_.empty()) {
      Message m = inbox_.front();
      inbox_.pop_front();
      if (want(m)) {
        if (got) *got = m;
        return true;
      }
      note(m);
    }
    double left = deadline - t_.now();
    if (left < kTickS || interrupted()) return false;
    pump(std::min(left, kSliceS));
  }
}

bool Session::command(int code, double arg, double timeout_s) {
  t_.send(encode_frame(code, arg));
  if (code == kCodeKeepAlive) last_keepalive_ = t_.now();
  if (!echoes(code)) return true;
  std::string echo = kEcho + std::to_string(code) + " ";
  return await(
      [&](const Message &m) {
        return m.kind == Message::Line && m.text.compare(0, echo.size(), echo) == 0;
      },
      timeout_s, nullptr);
}

bool Session::poll(Record &r, double timeout_s) {
  t_.send(encode_frame(kCodePoll, 0.0));
  last_keepalive_ = t_.now();
  Message m;
  if (!await([](const Message &x) { return x.kind == Message::RecordMsg; }, timeout_s, &m))
    return false;
  r = m.record;
  return true;
}

std::vector<std::string> Session::lines(double timeout_s,
                                        const std::function<bool(const std::string &)> &until) {
  std::vector<std::string> out;
  double deadline = t_.now() + timeout_s;
  bool done = false;
  answer_cut_ = false;
  while (!done && deadline - t_.now() >= kTickS && !interrupted()) {
    pump(std::min(deadline - t_.now(), kSliceS));
    for (; !inbox_.empty() && !done; inbox_.pop_front()) {
      if (inbox_.front().kind == Message::Line) {
        out.push_back(inbox_.front().text);
        done = until && until(out.back());
        answer_cut_ = !done && out.size() >= kMaxAnswerLines;
        done = done || answer_cut_;
      } else if (inbox_.front().kind == Message::Garbage) {
        ++garbage_;
      }
    }
  }
  return out;
}

double Session::keep_alive_every() const {
  return kKeepAliveS / (pace_known_ ? std::max(1.0, pace_) : kFastestPace);
}

void Session::keep_alive_until(double t_end, const RunOptions &o) {
  while (t_end - t_.now() >= kTickS) {
    if (o.interrupted && o.interrupted()) return;
    // The board counts the silence on its own clock, which may run faster than the host's.
    if (t_.now() - last_keepalive_ >= keep_alive_every()) {
      t_.send(encode_frame(kCodeKeepAlive, 0.0));
      last_keepalive_ = t_.now();
    }
    pump(std::min({t_end - t_.now(), kSliceS, keep_alive_every()}));
    for (; !inbox_.empty(); inbox_.pop_front()) note(inbox_.front());
  }
}

void Session::stop_board(const RunOptions &o) {
  bool stopped = command(kCodeStop, 0.0);
  if (!stopped && log_) *log_ << "zeb: warning: STOP was not echoed\n";
  if (o.keep_heat) {
    if (log_)
      *log_ << "zeb: program stopped; the heater stays on, regulating to the last set-point, "
               "until the board drops it 50 s after the last keep-alive\n";
    return;
  }
  bool off = command(CMD_POWER, 0.0);
  if (!log_) return;
  if (off)
    *log_ << "zeb: program " << (stopped ? "stopped" : "stop not confirmed")
          << "; heater off (POWER 0)\n";
  else
    *log_ << "zeb: warning: POWER 0 was not echoed: the heater may still be on\n";
}

RunResult Session::run(const Program &p, const RunOptions &o) {
  // The run sees Ctrl-C through o.interrupted at its own points: its STOP and the last poll
  // after it must still wait for their answers.
  struct Suspend {
    std::function<bool()> &f, kept;
    explicit Suspend(std::function<bool()> &g) : f(g), kept(std::move(g)) { f = nullptr; }
    ~Suspend() { f = std::move(kept); }
  } suspend(interrupted_);
  RunResult res;
  logged_ = 0;
  auto fail = [&](const std::string &what) {
    res.end = RunEnd::NoAnswer;
    res.error = what;
    res.garbage = garbage_;
    return res;
  };
  // The header first: a run that ends before START (Ctrl-C while loading) still leaves a CSV.
  if (o.csv) *o.csv << o.csv_preamble << csv_header() << std::flush;
  for (const Command &c : p.setup)
    if (!command(c.code, c.arg))
      return fail("no echo for the set-up command of line " + std::to_string(c.line));
  if (!command(kCodeFill, 0.0)) return fail("no echo for FILL");
  for (const Command &c : p.segments)
    if (!command(c.code, c.arg))
      return fail("no echo for the segment of line " + std::to_string(c.line));
  if (!command(kCodeFinish, 0.0)) return fail("no echo for FINISH");
  if (o.interrupted && o.interrupted()) {
    res.end = RunEnd::Interrupted;
    return res;
  }
  // The board withdraws the heater permission when it has not heard from the host for 50 s of its
  // own clock, and the program's first ramp grants it only once: after a long set-up (or on a
  // board that runs faster than the host) the silence must end right before START.
  t_.send(encode_frame(kCodeKeepAlive, 0.0));
  last_keepalive_ = t_.now();
  if (!command(kCodeStart, 0.0)) return fail("no echo for START");

  const double t0 = t_.now();
  bool seen_running = false;
  int misses = 0;
  // Polls are spaced on the board's clock: a board that runs faster than the host (a simulator
  // at a higher speed) is polled as often per second of its own. Until its pace is known, from
  // the first records on, the polls come quickly, so that the first rows are not far apart.
  BoardClock clock;
  pace_ = 1.0;
  pace_known_ = false;
  auto host_interval = [&] {
    if (pace_known_) return o.poll_s / clock.pace();
    if (res.rows.size() < kPaceRows) return std::min(o.poll_s, kFirstPollsS);
    return o.poll_s;
  };
  double next_poll = t0 + std::min(o.poll_s, kFirstPollS), next_progress = t0 + o.progress_every_s;
  auto take = [&](const Record &r) {
    double host = t_.now() - t0;
    res.rows.push_back(make_row(r, clock.time_of(r, host), host));
    pace_known_ = clock.pace_measured();
    pace_ = clock.pace();
    if (o.csv) *o.csv << csv_row(res.rows.back()) << std::flush;
    if (o.on_record) o.on_record(r, res.rows.back().t_s);
    if (o.on_row) o.on_row(res.rows.back());
  };
  for (;;) {
    keep_alive_until(next_poll, o);
    if (o.interrupted && o.interrupted()) {
      stop_board(o);
      Record r;
      if (poll(r)) take(r);
      res.end = RunEnd::Interrupted;
      break;
    }
    Record r;
    if (!poll(r)) {
      if (++misses >= kMaxMisses) {
        fail("no record for " + std::to_string(kMaxMisses) + " polls in a row");
        break;
      }
    } else {
      misses = 0;
      take(r);
      double host = t_.now() - t0, t = res.rows.back().t_s;
      // Right after START the record may still show the old, finished state; an endless hold
      // without a running program only counts once the board has had time for a step.
      bool done = !r.running() &&
                  (seen_running || (r.code() == 2 && r.paramdata >= kEndlessUs && host >= 1.0));
      seen_running = seen_running || r.running();
      if (done) {
        res.end = RunEnd::Finished;
        break;
      }
      if (o.max_time_s > 0 && t >= o.max_time_s) {
        stop_board(o);
        res.end = RunEnd::MaxTime;
        break;
      }
      if (o.progress_every_s > 0 && t_.now() >= next_progress && log_) {
        char buf[160];
        snprintf(buf, sizeof buf, "zeb: %.1f min  %s  T1 %.2f  T2 %.2f  set-point %.2f%s\n", t / 60,
                 segment_name(r.code(), r.rate).c_str(), r.T1(), r.T2(), r.setpoint(),
                 r.running() ? "" : " (not running)");
        *log_ << buf << std::flush;
        next_progress += o.progress_every_s;
      }
    }
    next_poll = std::max(next_poll + host_interval(), t_.now());
  }
  res.duration_s = t_.now() - t0;
  // Before the first row and after the last, the host's clock at the board's pace. A first row
  // that already measures carries the board's own time since MEASUREON, which came after START:
  // the lead is at least that, whatever a pace measured on a busy host makes of it.
  double lead = res.rows.empty()
                    ? 0.0
                    : std::max(res.rows.front().host_t_s * pace_, res.rows.front().t_s);
  double tail = res.rows.empty() ? res.duration_s * pace_
                                 : (res.duration_s - res.rows.back().host_t_s) * pace_;
  res.end_t_s = res.rows.empty() ? tail : res.rows.back().t_s + tail;
  res.board_duration_s = res.rows.empty() ? tail : lead + (res.end_t_s - res.rows.front().t_s);
  res.garbage = garbage_;
  return res;
}

}  // namespace zeb
