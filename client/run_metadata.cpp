// The metadata of a run, gathered before START.
#include "client/run_metadata.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/calibration_run.h"
#include "src/protocol_defines.h"

namespace zeb {

namespace {

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string file_hash(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return sha256_hex(ss.str());
}

}  // namespace

std::string program_shape_hash(const Program &p) {
  std::string s;
  for (const Command &c : p.setup) s += "S" + std::to_string(c.code) + " " + fmt("%.9g\n", c.arg);
  for (const Command &c : p.segments)
    s += "P" + std::to_string(c.code) + " " +
         (c.code == CMD_RATE ? std::string("*\n") : fmt("%.9g\n", c.arg));
  return sha256_hex(s);
}

Metadata run_metadata(Session &s, const std::string &program_path, const Program &program,
                      const SampleInfo &info) {
  Metadata m;
  m.set(meta::kSample, info.sample);
  if (std::isfinite(info.mass_mg)) m.set(meta::kMass, fmt("%.4g", info.mass_mg));
  m.set(meta::kCrucible, info.crucible);
  m.set(meta::kAtmosphere, info.atmosphere);
  m.set(meta::kOperator, info.operator_name);
  m.set(meta::kNote, info.note);
  m.set(meta::kDate, iso8601_utc_now());
  m.set(meta::kProgram, program_path);
  m.set(meta::kProgramHash, file_hash(program_path));
  m.set(meta::kProgramShape, program_shape_hash(program));
  if (s.command(CMD_ID, 0.0)) {
    for (const std::string &l : s.lines(0.5))
      if (l.compare(0, 3, "MS ") == 0) {
        m.set(meta::kBoard, l.substr(3));
        break;
      }
  }
  double slope = NAN, zero = NAN;
  if (read_temp_calibration(s, slope, zero)) {
    m.set(meta::kTempSlope, fmt("%.6f", slope));
    m.set(meta::kTempZero, fmt("%.6f", zero));
  }
  if (!info.sensitivity_path.empty()) {
    m.set(meta::kSensitivity, info.sensitivity_path);
    m.set(meta::kSensitivityHash, file_hash(info.sensitivity_path));
  }
  m.set(meta::kClock, "t_s on the board's measuring clock; host_t_s on the host's");
  return m;
}

}  // namespace zeb
