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
  // The CSV the metadata heads, if any: a file it names is kept relative to the CSV's folder, so
  // that the two can be moved together (without a CSV, the file's absolute name is kept).
  std::string csv_path;
};

// The name under which a file (path as the user gave it) is kept in the metadata of the CSV at
// csv_path: relative to the CSV's folder, or absolute when there is no CSV.
std::string name_for_metadata(const std::string &path, const std::string &csv_path);

// A file named in the metadata of the CSV at csv_path, found: a relative name is looked for in
// the CSV's folder (where it is kept), then in the present folder (CSVs written before kept it as
// given). With a SHA-256 from the metadata, a candidate that has it is preferred. path is empty
// when no candidate is there.
struct NamedFile {
  std::string path;
  std::string where;            // "beside the CSV", "in the present folder" or "as named"
  bool other_contents = false;  // not the file the run used: its SHA-256 differs
};
NamedFile find_named_file(const std::string &name, const std::string &csv_path,
                          const std::string &sha256);

// SHA-256 of a program's entries with the ramp rates left out: runs whose programs agree in this
// differ at most in their heating and cooling rates (a rate series).
std::string program_shape_hash(const Program &p);

// The metadata of a run of program (read from program_path): the user's SampleInfo, the date, the
// program's name and hashes, and, asked of the board over s, its identity (ID) and its
// temperature calibration (GETPARAMS). A board that does not answer leaves those keys out.
Metadata run_metadata(Session &s, const std::string &program_path, const Program &program,
                      const SampleInfo &info);

}  // namespace zeb
