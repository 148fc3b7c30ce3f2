// The guided calibration on a board: the melting standards run one after the other (on a
// simulated board the workstation loads each itself; at a real one the page asks the user to load
// it and waits), the fit shown with each standard's residual before and after, and sent to the
// board only once the user confirms; the temperature calibration and, when the standards' masses
// are given, the sensitivity go into the board's history in the archive.
#pragma once

#include <stdio.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/calibration_run.h"
#include "station/boards.h"

namespace station {

struct CalibrationRequest {
  std::string port, usb_serial;
  std::string standards;  // "indium,tin,zinc", as zebctl calibrate takes them
  std::string masses;     // mg: one for all, one per standard, or empty (no sensitivity)
  std::string who;
  bool simulated = false;
};

class CalibrationControl {
 public:
  CalibrationControl(const std::string &archive, const std::string &owner,
                     const std::string &data_dir, Simulators &sims, FILE *log)
      : archive_(archive), owner_(owner), data_dir_(data_dir), sims_(sims), log_(log) {}
  ~CalibrationControl();

  // Checks the standards and starts; false with err (a calibration going, a bad list).
  bool start(const CalibrationRequest &r, std::string &err);
  // The standard asked for is in the furnace.
  bool proceed();
  // The user's word on the fit: send it to the board (and save it there) or not.
  bool decide(bool apply);
  // Gives up: the standard's run is stopped (STOP, POWER 0) and nothing is sent.
  bool cancel();
  bool active() const;
  // What the page shows, as JSON: phase, the standard, the points and fit, the outcome.
  std::string state_json() const;
  void join();

 private:
  enum class Phase { Idle, Loading, Measuring, Confirming, Over };
  std::string archive_, owner_, data_dir_;
  Simulators &sims_;
  FILE *log_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  Phase phase_ = Phase::Idle;
  std::string port_, standard_, message_, fit_json_, who_;
  int step_ = 0, steps_ = 0;
  bool proceed_ = false, decided_ = false, apply_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;

  void work(CalibrationRequest r, std::vector<zeb::Standard> standards);
  // Waits for pred under the lock, or for a cancel; false on a cancel.
  template <class Pred>
  bool wait_for_user(Pred pred);
  void set_phase(Phase p, const std::string &standard = "");
  void record(const CalibrationRequest &r, const zeb::CalibrationResult &c,
              const std::string &board);
  void say(const std::string &line);
};

// The fit as the page shows it: each standard's reference, onset, residual before and after.
std::string calibration_json(const zeb::CalibrationResult &c);

}  // namespace station
