// The command line of zebctl: the port, the command and the command's options.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "client/peaks.h"
#include "client/run_metadata.h"

namespace zebctl {

struct Args {
  std::string port, command;
  std::string text;                                        // send
  std::string program;                                     // run
  std::string standards;                                   // calibrate
  std::string analysed;                                    // analyse: the CSV file
  std::vector<std::string> compared;                       // compare: the CSV files
  zeb::SampleInfo sample;                                  // run: the metadata the user gives
  double mass = std::numeric_limits<double>::quiet_NaN();  // run, analyse: sample mass, mg
  std::string masses;       // calibrate: one mass or one per standard
  std::string sensitivity;  // the sensitivity file read (run, analyse) or written
  std::string blank;        // analyse: the blank run subtracted
  zeb::PeakOptions eval;    // analyse: limits, baseline, threshold
  std::string csv, plot;
  std::string live;  // run: [ADDR:]PORT of the live view; empty: none
  double interval = 1, poll = 1, max_time = 0, wait = 1;
  long count = 0;
  double code = 0, arg = 0;  // frame
  bool yes = false;
  bool keep_heat = false;                // run: Ctrl-C leaves the furnace regulating
  double max_rate = 30, max_temp = 600;  // run: the program checker's limits
};

// Reads the command line into a. -1 when zebctl is to go on; otherwise the exit status, once the
// help is printed (0) or the usage error is on stderr (2).
int parse_command_line(int argc, char **argv, Args &a);

}  // namespace zebctl
