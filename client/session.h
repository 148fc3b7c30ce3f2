// A run of a program file on a board over any byte transport: set-up, loading, START, polling of
// records into CSV rows, and the end of the run (finished, time limit, interruption).
#pragma once

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/program_file.h"
#include "client/protocol.h"
#include "client/record.h"

namespace zeb {

// The byte link to a board: a serial port, or the simulated board in the same process.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void send(const std::string &bytes) = 0;
  // The bytes that arrive within timeout_s seconds; returns as soon as there are some, or an
  // empty string when the time is up.
  virtual std::string receive(double timeout_s) = 0;
  // Seconds on the transport's clock (real or simulated).
  virtual double now() = 0;
  virtual void wait(double seconds) = 0;
};

// The board drops the heater permission after 50 s without a keep-alive; stay well inside that.
const double kKeepAliveS = 40.0;
// The fastest board the client keeps alive before it knows the board's pace: zeb-sim runs at
// most 1000 times real time, and a real board at 1.
const double kFastestPace = 1000.0;
// An answer is cut past this many lines: no answer of the board's comes near it (GETPARAMS and
// HELP are a few dozen), and a port that floods lines must not fill the memory.
const size_t kMaxAnswerLines = 1000;
// Board lines logged during one run (or, outside runs, in the session's waits) before the rest
// are left out.
const size_t kMaxLoggedLines = 1000;

struct RunOptions {
  double poll_s = 1.0;              // on the board's clock
  double max_time_s = 0.0;          // on the board's clock; 0: no limit
  double progress_every_s = 600.0;  // a progress line this often; 0: none
  std::ostream *csv = nullptr;
  std::string csv_preamble;  // written before the CSV's header: its metadata lines
  // True once the user asked to stop (Ctrl-C).
  std::function<bool()> interrupted;
  // A run the host stops (Ctrl-C, the time limit) turns the heater off with POWER 0 after STOP;
  // with keep_heat the furnace goes on regulating to the last set-point instead, until the board's
  // own keep-alive rule drops the heater.
  bool keep_heat = false;
  // Each polled record as it is taken, with its time since START (may be empty).
  std::function<void(const Record &, double t_s)> on_record;
  // Each row as the CSV gets it (may be empty): for a store that keeps the run as it goes.
  std::function<void(const Row &)> on_row;
};

enum class RunEnd { Finished, MaxTime, Interrupted, NoAnswer };
const char *to_string(RunEnd e);

struct RunResult {
  RunEnd end = RunEnd::NoAnswer;
  std::vector<Row> rows;
  double duration_s = 0.0;        // from START to the end, on the transport's (host's) clock
  double board_duration_s = 0.0;  // the same on the board's clock
  double end_t_s = 0.0;           // the end on the rows' time axis (t_s, 0 at the first row)
  int garbage = 0;                // pieces of the stream that were neither lines nor records
  std::string error;              // what went wrong for NoAnswer
};

class Session {
 public:
  // log gets progress, board lines other than the expected echoes, and warnings (may be null).
  Session(Transport &t, std::ostream *log) : t_(t), log_(log) {}

  // Sends a command frame and waits for the board's echo (codes 8, 16 and 24 get none).
  bool command(int code, double arg, double timeout_s = 2.0);
  // Sends a code 24 frame and waits for the record it asks for.
  bool poll(Record &r, double timeout_s = 2.0);
  // Collects the board's text lines for up to timeout_s; they are returned and not logged. With
  // `until`, the collection ends at the first line it accepts (what came after it is left for
  // the next wait). At most kMaxAnswerLines are collected: the collection ends there and
  // answer_cut() says so.
  std::vector<std::string> lines(double timeout_s,
                                 const std::function<bool(const std::string &)> &until = nullptr);
  // The last lines() ended at kMaxAnswerLines, not at its end or its time.
  bool answer_cut() const { return answer_cut_; }
  // Waits (command, poll, lines) give up early once this says true, so that a long --wait ends
  // on Ctrl-C; the run loop asks RunOptions::interrupted as well.
  void set_interrupted(std::function<bool()> f) { interrupted_ = std::move(f); }
  bool interrupted() const { return interrupted_ && interrupted_(); }
  // Set-up commands, loading, START and the polling until the program ends.
  RunResult run(const Program &p, const RunOptions &o);

 private:
  Transport &t_;
  std::ostream *log_;
  StreamDecoder dec_;
  std::deque<Message> inbox_;
  double last_keepalive_ = -1e9;
  double pace_ = 1.0;        // board seconds per host second during a run
  bool pace_known_ = false;  // measured from the run's records; until then kFastestPace is feared
  int garbage_ = 0;
  bool answer_cut_ = false;
  size_t logged_ = 0;
  std::function<bool()> interrupted_;

  // Takes what arrives within timeout_s into the inbox; false when nothing came.
  bool pump(double timeout_s);
  // Waits for a message that `want` accepts, logging the others; false on time-out.
  bool await(const std::function<bool(const Message &)> &want, double timeout_s, Message *got);
  void note(const Message &m);
  // Host seconds between keep-alives: the board counts its 50 s on its own clock.
  double keep_alive_every() const;
  void keep_alive_until(double t_end, const RunOptions &o);
  void stop_board(const RunOptions &o);
};

}  // namespace zeb
