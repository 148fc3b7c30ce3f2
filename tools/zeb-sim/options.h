// The command line of zeb-sim.
#pragma once

#include <stdio.h>

#include <string>

#include "fault_options.h"
#include "tc_options.h"

namespace zebsim {

// Where the board's USB port leads.
enum class Port { None, Stdio, Pty };

struct Options {
  Port port = Port::None;
  std::string pty_path;
  std::string flash_dir = "flash";
  std::string vcd_path;
  double speed = 1.0;
  bool virtual_clock = false;
  double linger_s = 1.0;
  bool help = false;
  FaultOptions fault;
  TcError tc;
};

// Reads the command line into o; false with the reason in err when it is wrong.
bool parse_options(int argc, char **argv, Options &o, std::string &err);
void print_usage(FILE *f);

}  // namespace zebsim
