// Reading a run's CSV back into rows, by column name so the column order does not matter.
#include "client/csv_read.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "client/input_file.h"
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

// The value of one of the required fields, which the analysis rests on.
double required_value(const Row &r, int f) {
  switch (f) {
    case F_T_S:
      return r.t_s;
    case F_T1:
      return r.T1;
    case F_T2:
      return r.T2;
    case F_DT:
      return r.dT;
    case F_SETPOINT:
      return r.setpoint;
  }
  return 0;
}

// One data line into r; false with what is wrong (the caller names the line). The columns the
// analysis rests on must hold finite numbers: a NaN time or temperature would not stop it but
// would give wrong results (a NaN time splits one ramp into many).
bool read_row(const std::string &line, const std::vector<int> &column_field,
              const bool (&seen)[F_COUNT], Row &r, std::string &error) {
  std::vector<std::string> cells = split(line);
  if (cells.size() != column_field.size()) {
    error = std::to_string(cells.size()) + " fields, the header has " +
            std::to_string(column_field.size());
    return false;
  }
  r = Row{};
  // A file without the heater column tells nothing of the heater: not "off", which would make
  // every hot stretch look like an over-temperature cut.
  if (!seen[F_HEATER]) r.heater = std::nan("");
  for (size_t c = 0; c < cells.size(); ++c) {
    int f = column_field[c];
    if (f < 0) continue;
    if (!set_field(r, f, cells[c])) {
      error = "bad value '" + quoted(cells[c]) + "' for " + kNames[f];
      return false;
    }
  }
  for (size_t c = 0; c < cells.size(); ++c) {
    int f = column_field[c];
    if (f >= 0 && kRequired[f] && !std::isfinite(required_value(r, f))) {
      error = std::string(kNames[f]) + " must be a finite number, not '" + quoted(cells[c]) + "'";
      return false;
    }
  }
  return true;
}

// The next line of in without its line end; false at the end of the input. A line longer than
// max_bytes sets too_long and is cut there (the rest of it is not read).
bool next_line(std::istream &in, std::string &line, size_t max_bytes, bool &too_long) {
  line.clear();
  too_long = false;
  std::streambuf *sb = in.rdbuf();
  for (;;) {
    int c = sb->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty();
    }
    if (c == '\n') return true;
    if (line.size() >= max_bytes) {
      too_long = true;
      return true;
    }
    line += static_cast<char>(c);
  }
}

std::string at_line(int lineno) { return "line " + std::to_string(lineno) + ": "; }

std::string too_long(int lineno) {
  return at_line(lineno) + "over " + std::to_string(kMaxCsvLineBytes / 1024) +
         " KiB without a line end: not a line of a run's CSV";
}

// The metadata lines before the header, then the header's line (empty when there is none).
bool read_head(std::istream &in, int &lineno, std::string &header, std::string &error,
               Metadata &meta) {
  std::string line;
  bool cut;
  size_t comments = 0;
  while (next_line(in, line, kMaxCsvLineBytes, cut)) {
    ++lineno;
    if (cut) {
      error = too_long(lineno);
      return false;
    }
    if (trim(line).empty()) continue;
    if (!meta.parse_line(line)) {
      header = line;
      return true;
    }
    if (++comments > kMaxMetadataLines) {
      error = at_line(lineno) + "over " + std::to_string(kMaxMetadataLines) +
              " metadata lines before the header: not a run's CSV";
      return false;
    }
  }
  return true;
}

}  // namespace

const char *first_non_finite(const Row &r) {
  for (int f = 0; f < F_COUNT; ++f)
    if (kRequired[f] && !std::isfinite(required_value(r, f))) return kNames[f];
  return nullptr;
}

bool read_csv_rows(std::istream &in, std::vector<Row> &rows, std::string &error, Metadata *meta) {
  std::string line;
  int lineno = 0;
  std::vector<int> column_field;  // field index per column, -1 for a column we do not know
  Metadata ignored;
  if (!read_head(in, lineno, line, error, meta ? *meta : ignored)) return false;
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
      error = at_line(lineno) + "column " + name + " appears twice";
      return false;
    }
    if (f >= 0) seen[f] = true;
    column_field.push_back(f);
  }
  for (int i = 0; i < F_COUNT; ++i) {
    if (kRequired[i] && !seen[i]) {
      error = at_line(lineno) + "no column " + kNames[i];
      return false;
    }
  }
  bool cut;
  while (next_line(in, line, kMaxCsvLineBytes, cut)) {
    ++lineno;
    if (cut) {
      error = too_long(lineno);
      return false;
    }
    if (trim(line).empty()) continue;
    Row r;
    if (!read_row(line, column_field, seen, r, error)) {
      error = at_line(lineno) + error;
      return false;
    }
    rows.push_back(r);
  }
  return true;
}

bool read_csv_file(const std::string &path, std::vector<Row> &rows, std::string &error,
                   Metadata *meta) {
  InputFile f;
  if (!f.open(path, "CSV file", error)) return false;
  if (!read_csv_rows(f.stream(), rows, error, meta)) {
    error = quoted_path(path) + ": " + error;
    return false;
  }
  if (f.read_failed()) {
    error = quoted_path(path) + ": cannot read the CSV file: read failed";
    return false;
  }
  return true;
}

}  // namespace zeb
