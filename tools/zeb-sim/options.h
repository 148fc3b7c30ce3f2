// The command line of zeb-sim: its modes and what each takes.
#pragma once

#include <cmath>
#include <string>

#include "client/run_metadata.h"

#include "fault_options.h"
#include "sim/furnace.h"
#include "tc_options.h"

namespace zebsim {

// Where the board's USB port leads.
enum class Port { None, Stdio, Pty };

// --stdio and --pty: the board behind a port.
struct Options {
  Port port = Port::None;
  std::string pty_path;
  std::string flash_dir = "flash";
  std::string vcd_path;
  double speed = 1.0;
  bool virtual_clock = false;
  double linger_s = 1.0;
  FaultOptions fault;
  TcError tc;
  sim::Sample sample = sim::Sample::Indium;
  double mass_mg = 10.0;
};

// --run: a program file on the simulated furnace.
struct RunArgs {
  std::string program, csv, plot;
  std::string flash, vcd;  // empty: a fresh temporary flash, no dump
  double poll = 1.0, max_time = 0.0, noise = 0.002;
  sim::Sample sample = sim::Sample::Indium;
  int board = 1;
  unsigned long long seed = 1;
  TcError tc;
  FaultOptions fault;
  std::string live;         // [ADDR:]PORT of the live view; empty: none
  double speed = 0;         // pace of a live run, times real time; 0: as fast as it goes
  double mass_mg = 10.0;    // the simulated sample's mass
  std::string sensitivity;  // the sensitivity file for J/g; empty: none
  zeb::SampleInfo info;     // the metadata the user gives
};

// --calibrate: the melting standards run one after the other, then the fit.
struct CalArgs {
  std::string standards, flash;
  std::string masses, sensitivity;  // the standards' masses; the sensitivity file to write
  bool yes = false;
  double poll = 1.0, noise = 0.002;
  int board = 1;
  unsigned long long seed = 1;
  TcError tc;
};

enum class Mode { Port, Run, Calibrate };

struct CommandLine {
  Mode mode = Mode::Port;
  Options port;
  RunArgs run;
  CalArgs cal;
};

// Reads the command line into c. -1 when zeb-sim is to go on; otherwise the exit status, once
// the help is printed (0) or the usage error is on stderr (2).
int parse_command_line(int argc, char **argv, CommandLine &c);

}  // namespace zebsim
