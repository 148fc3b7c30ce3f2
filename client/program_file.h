// The program file: set-up commands and the segment program of one run, read and checked on the
// host before anything is sent to the board.
//
// Plain text, one command a line, '#' starts a comment. Lines before the PROGRAM line are set-up
// commands sent one by one before loading: a command name of the board with an optional value
// ("PA 0.6", "FILTER 0.002") or an unnamed code as "CODE 28 0.01". Lines after PROGRAM are the
// segments, in host units:
//   RATE r [K/min]      ramp rate in kelvin per minute
//   TO t                target level, degrees C
//   HOLD h s|min        hold length (the unit is required)
//   MEASUREON, MEASUREOFF, SAVE, ID, COOL (cool-down wait until T1 is below the set-point)
//   POWER n             heater permission, an integer
//   BACK v              set-point to v and wait for the host
//   CODE n v            any other entry, sent unchanged
//   FINISH              optional, last; the program always ends with one
// Warned of: a program whose last word on the heater is not POWER 0 (every TO permits it again), so
// the furnace would go on regulating after the end, and rates and targets beyond the limits.
#pragma once

#include <string>
#include <vector>

namespace zeb {

// One command or program entry in the board's units.
struct Command {
  int code;
  double arg;
  int line;  // line of the file it came from
};

struct Program {
  std::vector<Command> setup;
  std::vector<Command> segments;  // without the closing FINISH
  // What is allowed but most likely a mistake, as "FILE:LINE: warning: what".
  std::vector<std::string> warnings;
};

// What the furnace can follow; a program beyond them is warned of. The defaults fit the simulated
// furnace (about 30 K/min of heating headroom at 600 C) and the board, which cuts the heater when
// T1 or T2 is above 600 C.
struct ProgramLimits {
  double max_rate_k_per_min = 30.0;
  double max_temp_c = 600.0;
};

// Most entries a program may hold before its FINISH (the board's table has 199 usable ones).
const size_t kMaxSegments = 198;

// Parses the text of a program file. Errors read "FILE:LINE: what is wrong", with the file's own
// words quoted and non-printable bytes escaped; past a handful only their number is told. A file
// with errors leaves `out` unspecified.
bool parse_program(const std::string &text, const std::string &file, Program &out,
                   std::vector<std::string> &errors, const ProgramLimits &limits = ProgramLimits());
// Reads and parses a file; one that cannot be read, is no regular file (a folder, a device, a
// FIFO) or is over a MiB is refused with what it is ("FILE: is a folder, not a program file").
bool load_program(const std::string &path, Program &out, std::vector<std::string> &errors,
                  const ProgramLimits &limits = ProgramLimits());

// The frames that load the program: FILL, the entries, FINISH.
std::vector<std::string> load_frames(const Program &p);

// Unit conversions to the board's units.
inline double rate_k_per_min(double k_per_min) { return k_per_min / 60e6; }
inline double seconds_to_us(double s) { return s * 1e6; }

}  // namespace zeb
