// The state of a run as the live view shows it: written by the run as records come, read by the
// web server's streams, each of which catches up from where it stands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client/analysis_output.h"
#include "client/record.h"

namespace live {

// What the latest record says about the program and the heater.
struct Status {
  double t_s = 0;
  int code = 0;
  double value = 0;       // the segment's value (TO: its target)
  double rate_K_min = 0;  // signed
  double left_s = 0;      // NaN when the segment has no known end
  bool running = false;
  bool permission = false;
  bool protection = false;
  double heater = 0;
};

// The segment as a person reads it ("TO 200", "HOLD", "COOL", "code 37").
std::string segment_name(int code, double value);
// Time left of the segment the record shows: a hold's remaining time, or a ramp's distance to its
// target at its rate; NaN when it cannot be told (endless hold, COOL, a rate of 0).
double time_left_s(const zeb::Record &r);

class Feed {
 public:
  enum class Phase { Waiting, Running, Over };

  // Where one stream stands: what it has been sent so far.
  struct Cursor {
    bool greeted = false;
    uint64_t generation = 0;
    size_t rows = 0;
    uint64_t status = 0, phase = 0;
  };

  // The run has started (loading, then START).
  void begin(const std::string &title);
  // A new run on the same feed: its rows and state start afresh, and every open page with them.
  void restart(const std::string &title);
  void add(const zeb::Record &r, const zeb::Row &row);
  // The run is over: its end reason and peak table are shown from now on.
  void end(const zeb::RunAnalysis &a);
  // Wakes every stream for good: the server is going.
  void close();

  // The server-sent events that bring c up to date, waiting up to `wait` for something new;
  // a comment line when nothing came, so that a stream whose client left is found out. Empty once
  // closed.
  std::string next(Cursor &c, std::chrono::milliseconds wait);
  bool closed() const;
  Phase phase() const;
  size_t rows() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  Phase phase_ = Phase::Waiting;
  bool closed_ = false;
  std::string title_;
  std::vector<zeb::Row> rows_;
  Status status_;
  uint64_t status_version_ = 0, phase_version_ = 1, generation_ = 0;
  std::string end_json_;

  bool news(const Cursor &c) const;
  std::string catch_up(Cursor &c) const;
};

}  // namespace live
