// Reading a run's CSV back into rows, by column name so the column order does not matter.
#include "client/csv_read.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/text.h"

namespace zeb {

namespace {

enum Field {
  F_T_S,
  F_T1,
  F_T2,
  F_DT,
  F_SETPOINT,
  F_ERROR,
  F_AUX,
  F_HEATER,
  F_CODE,
  F_RECORDING,
  F_SAVE_REQUEST,
  F_RUNNING,
  F_POWER,
  F_HOLD_LEFT_S,
  F_PROTECTION,
  F_MTIME_S,
  F_HOST_T_S,
  F_COUNT
};

const char *const kNames[F_COUNT] = {
    "t_s",   "T1",          "T2",         "dT",        "setpoint",     "error",
    "aux",   "heater",      "code",       "recording", "save_request", "running",
    "power", "hold_left_s", "protection", "mtime_s",   "host_t_s"};
const bool kRequired[F_COUNT] = {true,  true,  true,  true,  true,  false, false, false, false,
                                 false, false, false, false, false, false, false, false};

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n\"");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\"");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream ss(line);
  while (std::getline(ss, cell, ',')) out.push_back(trim(cell));
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

// An empty cell is a value the writer did not have (the hold time left outside a hold).
bool to_double(const std::string &s, double &v) {
  if (s.empty()) {
    v = NAN;
    return true;
  }
  char *end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end && *end == '\0';
}

// Flags and codes may have been written as 1.000000 by a tool that prints every field as a double.
bool to_int(const std::string &s, int &v) {
  double d;
  if (s.empty() || !to_double(s, d) || !std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0)
    return false;
  v = static_cast<int>(d);
  return true;
}

bool set_field(Row &r, int f, const std::string &s) {
  switch (f) {
    case F_T_S:
      return to_double(s, r.t_s);
    case F_T1:
      return to_double(s, r.T1);
    case F_T2:
      return to_double(s, r.T2);
    case F_DT:
      return to_double(s, r.dT);
    case F_SETPOINT:
      return to_double(s, r.setpoint);
    case F_ERROR:
      return to_double(s, r.error);
    case F_AUX:
      return to_double(s, r.aux);
    case F_HEATER:
      return to_double(s, r.heater);
    case F_CODE:
      return to_int(s, r.code);
    case F_RECORDING:
      return to_int(s, r.recording);
    case F_SAVE_REQUEST:
      return to_int(s, r.save_request);
    case F_RUNNING:
      return to_int(s, r.running);
    case F_POWER:
      return to_int(s, r.power);
    case F_HOLD_LEFT_S:
      return to_double(s, r.hold_left_s);
    case F_PROTECTION:
      return to_int(s, r.protection);
    case F_MTIME_S:
      return to_double(s, r.mtime_s);
    case F_HOST_T_S:
      return to_double(s, r.host_t_s);
  }
  return false;
}

}  // namespace

bool read_csv_rows(std::istream &in, std::vector<Row> &rows, std::string &error, Metadata *meta) {
  std::string line;
  int lineno = 0;
  std::vector<int> column_field;  // field index per column, -1 for a column we do not know
  Metadata ignored;
  while (std::getline(in, line)) {
    ++lineno;
    if (trim(line).empty()) continue;
    if (!(meta ? meta : &ignored)->parse_line(line)) break;
    line.clear();
  }
  if (trim(line).empty()) {
    error = "empty file: no header line";
    return false;
  }
  bool seen[F_COUNT] = {};
  for (const std::string &name : split(line)) {
    int f = -1;
    for (int i = 0; i < F_COUNT; ++i)
      if (name == kNames[i]) f = i;
    if (name == "time_s") f = F_T_S;  // the name our run recorder writes for t_s
    if (f >= 0 && seen[f]) {
      error = "line " + std::to_string(lineno) + ": column " + name + " appears twice";
      return false;
    }
    if (f >= 0) seen[f] = true;
    column_field.push_back(f);
  }
  for (int i = 0; i < F_COUNT; ++i) {
    if (kRequired[i] && !seen[i]) {
      error = "line " + std::to_string(lineno) + ": no column " + kNames[i];
      return false;
    }
  }
  while (std::getline(in, line)) {
    ++lineno;
    if (trim(line).empty()) continue;
    std::vector<std::string> cells = split(line);
    if (cells.size() != column_field.size()) {
      error = "line " + std::to_string(lineno) + ": " + std::to_string(cells.size()) +
              " fields, the header has " + std::to_string(column_field.size());
      return false;
    }
    Row r{};
    // A file without the heater column tells nothing of the heater: not "off", which would make
    // every hot stretch look like an over-temperature cut.
    if (!seen[F_HEATER]) r.heater = std::nan("");
    for (size_t c = 0; c < cells.size(); ++c) {
      if (column_field[c] < 0) continue;
      if (!set_field(r, column_field[c], cells[c])) {
        error = "line " + std::to_string(lineno) + ": bad value '" + quoted(cells[c]) + "' for " +
                kNames[column_field[c]];
        return false;
      }
    }
    rows.push_back(r);
  }
  return true;
}

bool read_csv_file(const std::string &path, std::vector<Row> &rows, std::string &error,
                   Metadata *meta) {
  // A folder opens as a stream that reads nothing, which would pass for an empty file.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = quoted_path(path) + ": is a folder, not a CSV file";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + quoted_path(path);
    return false;
  }
  if (!read_csv_rows(in, rows, error, meta)) {
    error = quoted_path(path) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace zeb
