// The metadata of a run, gathered before START.
#include "client/run_metadata.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "client/calibration_run.h"
#include "client/input_file.h"
#include "src/protocol_defines.h"

namespace zeb {

namespace {

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The SHA-256 of a small input file; empty when it cannot be read as one.
std::string file_hash(const std::string &path, const char *what) {
  std::string text, err;
  if (!read_input_file(path, what, kMaxSmallFileBytes, text, err)) return "";
  return sha256_hex(text);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string name_for_metadata(const std::string &path, const std::string &csv_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = fs::absolute(path, ec).lexically_normal();
  if (ec) return path;
  if (csv_path.empty()) return file.string();
  fs::path folder = fs::absolute(csv_path, ec).lexically_normal().parent_path();
  if (ec) return file.string();
  fs::path rel = file.lexically_relative(folder);
  return rel.empty() ? file.string() : rel.string();
}

NamedFile find_named_file(const std::string &name, const std::string &csv_path,
                          const std::string &sha256) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, const char *>> candidates;
  if (fs::path(name).is_absolute()) {
    candidates.push_back({name, "as named"});
  } else {
    fs::path folder = fs::path(csv_path).parent_path();
    candidates.push_back({(folder / name).lexically_normal().string(), "beside the CSV"});
    candidates.push_back({name, "in the present folder"});
  }
  NamedFile found;
  for (const auto &c : candidates) {
    if (!exists(c.first)) continue;
    bool same = sha256.empty() || file_hash(c.first, "file") == sha256;
    if (found.path.empty() || (same && found.other_contents)) {
      found = {c.first, c.second, !same};
      if (same) break;
    }
  }
  return found;
}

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
  m.set(meta::kProgramHash, file_hash(program_path, "program file"));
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
    m.set(meta::kSensitivity, name_for_metadata(info.sensitivity_path, info.csv_path));
    m.set(meta::kSensitivityHash, file_hash(info.sensitivity_path, "sensitivity file"));
  }
  m.set(meta::kClock, "t_s on the board's measuring clock; host_t_s on the host's");
  return m;
}

}  // namespace zeb
