// zeb-sim: the ZEB firmware on a simulated board, its USB port on stdin/stdout or a
// pseudo-terminal.
#include "calibrate_mode.h"
#include "options.h"
#include "run_mode.h"
#include "session.h"

int main(int argc, char **argv) {
  zebsim::CommandLine c;
  int status = zebsim::parse_command_line(argc, argv, c);
  if (status >= 0) return status;
  switch (c.mode) {
    case zebsim::Mode::Run:
      return zebsim::run_mode(c.run);
    case zebsim::Mode::Calibrate:
      return zebsim::calibrate_mode(c.cal);
    case zebsim::Mode::Port:
      break;
  }
  return zebsim::run_session(c.port);
}
