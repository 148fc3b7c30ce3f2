// The metadata a run's CSV begins with: what the user says of the sample, and what the tools find
// out themselves (date, program, board, calibrations).
#pragma once

#include <string>

#include "client/metadata.h"
#include "client/program_file.h"
#include "client/session.h"

namespace zeb {

// What the user tells of a run (zebctl run's and zeb-sim --run's options); empty or NaN: not
// told.
struct SampleInfo {
  std::string sample, crucible, atmosphere, operator_name, note;
  double mass_mg = std::numeric_limits<double>::quiet_NaN();
  std::string sensitivity_path;  // the sensitivity calibration used for J/g
};

// SHA-256 of a program's entries with the ramp rates left out: runs whose programs agree in this
// differ at most in their heating and cooling rates (a rate series).
std::string program_shape_hash(const Program &p);

// The metadata of a run of program (read from program_path): the user's SampleInfo, the date, the
// program's name and hashes, and, asked of the board over s, its identity (ID) and its
// temperature calibration (GETPARAMS). A board that does not answer leaves those keys out.
Metadata run_metadata(Session &s, const std::string &program_path, const Program &program,
                      const SampleInfo &info);

}  // namespace zeb
