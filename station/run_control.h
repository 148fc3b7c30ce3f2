// The workstation's run: one at a time, owned by the server (a browser only asks and watches).
// Started on a board with a program and the sample's metadata, kept in the archive row by row as
// it is polled, followed by the live view's feed, stopped with STOP and POWER 0 as zebctl does,
// and stopped the same way when the archive can no longer keep its rows (a full disk).
#pragma once

#include <stdio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/analysis_output.h"
#include "client/program_file.h"
#include "client/run_metadata.h"
#include "live/feed.h"

namespace station {

struct RunRequest {
  std::string port;
  std::string program_name, program_text;
  zeb::SampleInfo sample;
  std::string who;
  std::string usb_serial;
  double poll_s = 1.0;
};

struct RunState {
  bool active = false;
  int64_t run_id = 0;                     // the archive's id of the run, active or last
  std::string port, program_name, phase;  // phase: idle, starting, running, stopping, over
  std::string end, problem;
  size_t rows = 0;
};

struct RunContext;

class RunControl {
 public:
  // archive: where the run's own connection to the archive opens; owner: the workstation's name;
  // programs_dir: where the run's program file is written (its path goes into the metadata);
  // journal_dir: where each row goes first (journal_path).
  RunControl(const std::string &archive, const std::string &owner, const std::string &programs_dir,
             const std::string &journal_dir, live::Feed &feed, FILE *log)
      : archive_(archive),
        owner_(owner),
        programs_dir_(programs_dir),
        journal_dir_(journal_dir),
        feed_(feed),
        log_(log) {}
  ~RunControl();

  // Checks the program, opens the port and starts the run on a thread of its own; the run's id,
  // or 0 with err (a run already going, a program that does not parse, a port in use).
  int64_t start(const RunRequest &r, std::string &err);
  // Asks the run to stop: STOP, then POWER 0. False when no run is going.
  bool stop(const std::string &who);
  RunState state() const;
  // Waits for the run's thread to end (tests, and the server's end).
  void join();

 private:
  std::string archive_, owner_, programs_dir_, journal_dir_;
  live::Feed &feed_;
  FILE *log_;
  mutable std::mutex m_;
  RunState state_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string stopped_by_;

  void set_phase(const std::string &phase);
  void run_thread(std::shared_ptr<RunContext> c, const std::string &preamble, double poll_s);
  void say(const std::string &line);
};

// A run's journal file in journal_dir.
std::string journal_path(const std::string &journal_dir, int64_t run);

// Rows go from the journal to the archive this many at a time (and at the run's end).
const size_t kRowsPerBatch = 30;

// A file name for a program's name: letters, digits, '.', '-', '_' kept, the rest '_'.
std::string safe_file_name(const std::string &name);

}  // namespace station
