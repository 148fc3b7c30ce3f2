// Parser and checker of program files; see program_file.h for the format.
#include "client/program_file.h"

#include <math.h>
#include <stdlib.h>
#include <sstream>

#include "client/commands.h"
#include "client/input_file.h"
#include "client/protocol.h"
#include "client/text.h"
#include "src/protocol_defines.h"

namespace zeb {

namespace {

bool number(const std::string &s, double &v) {
  if (s.empty()) return false;
  char *end = nullptr;
  v = strtod(s.c_str(), &end);
  return *end == '\0' && isfinite(v);
}

bool integer(const std::string &s, int &v) {
  double d;
  if (!number(s, d) || d != floor(d) || fabs(d) > 1e9) return false;
  v = static_cast<int>(d);
  return true;
}

// Codes that would upset loading or the run itself if given as set-up commands.
bool run_control(int code) {
  return code == CMD_FINISH || code == CMD_FILL || code == CMD_START || code == CMD_STOP ||
         code == CMD_NEXT || code == CMD_KILL || code == CMD_HRESET;
}

bool segment_only(int code) { return code >= CMD_HOLD && code <= CMD_MEASUREOFF; }

// The entries the board's program engine acts on. On any other (a FILL, a START) it stands still
// until a hold that was running before it runs out, which after a TO or right after START is never.
bool engine_moves_past(int code) {
  return (code >= CMD_HOLD && code <= CMD_ID) || code == CMD_BACK || code == CMD_COOL ||
         code == CMD_POWER;
}

// Past this many errors in one file only their number is told: a binary file given by mistake
// would otherwise give a line of noise for every line it happens to hold.
const size_t kMaxErrorsShown = 8;
// A program has at most some two hundred short lines; anything far larger is not one.
const size_t kMaxProgramBytes = kMaxSmallFileBytes;

std::string q(const std::string &s) { return "'" + quoted(s) + "'"; }

class Parser {
 public:
  Parser(const std::string &file, Program &out, std::vector<std::string> &errors,
         const ProgramLimits &limits)
      : file_(file), out_(out), errors_(errors), limits_(limits) {}

  void line(int no, std::vector<std::string> w);
  void finish() {
    if (!in_program_)
      fail(line_count_, "no PROGRAM line: nothing to run");
    else if (out_.segments.empty() && errors_.size() == errors_before_)
      fail(line_count_, "the program has no segments");
    else if (heater_left_on_) {
      no_ = finish_line_ ? finish_line_ : line_count_;
      warn(
          "the program ends with the heater permitted, so the furnace goes on regulating to the "
          "last set-point: put POWER 0 before FINISH");
    }
    if (hidden_ > 0)
      errors_.push_back(quoted_path(file_) + ": and " + std::to_string(hidden_) + " more error" +
                        (hidden_ == 1 ? "" : "s"));
  }
  int line_count_ = 0;
  size_t errors_before_ = 0;

 private:
  const std::string &file_;
  Program &out_;
  std::vector<std::string> &errors_;
  bool in_program_ = false;
  bool finished_ = false;
  int finish_line_ = 0;
  // The last word on the heater so far: every TO permits it, POWER sets it.
  bool heater_left_on_ = true;
  const ProgramLimits &limits_;
  int no_ = 0;
  size_t hidden_ = 0;

  void fail(int no, const std::string &what) {
    if (errors_.size() - errors_before_ >= kMaxErrorsShown) {
      ++hidden_;
      return;
    }
    errors_.push_back(quoted_path(file_) + ":" + std::to_string(no) + ": " + what);
  }
  void warn(const std::string &what) {
    out_.warnings.push_back(quoted_path(file_) + ":" + std::to_string(no_) + ": warning: " + what);
  }
  void setup_line(const std::vector<std::string> &w);
  void segment_line(const std::vector<std::string> &w);
  bool args(const std::vector<std::string> &w, size_t lo, size_t hi) {
    if (w.size() - 1 >= lo && w.size() - 1 <= hi) return true;
    if (hi == 0)
      fail(no_, quoted(w[0]) + " takes no value");
    else if (lo == hi)
      fail(no_, quoted(w[0]) + " needs " + std::to_string(lo) + " value(s)");
    else
      fail(no_, quoted(w[0]) + " needs a value");
    return false;
  }
  bool value(const std::string &s, double &v) {
    if (number(s, v)) return true;
    fail(no_, "bad number " + q(s));
    return false;
  }
  void add(int code, double arg) {
    std::vector<Command> &to = in_program_ ? out_.segments : out_.setup;
    to.push_back({code, arg, no_});
    if (!in_program_) return;
    if (code == CMD_TO) heater_left_on_ = true;
    if (code == CMD_POWER) heater_left_on_ = static_cast<int>(arg) != 0;
  }
  void beyond(const std::string &what, double v, double limit, const char *option, const char *unit,
              const char *why) {
    if (v > limit)
      warn(what + " " + format_double(v) + unit + " is beyond " + option + " " +
           format_double(limit) + unit + why);
  }
};

void Parser::line(int no, std::vector<std::string> w) {
  no_ = no;
  if (w.empty()) return;
  if (w[0] == "PROGRAM") {
    if (w.size() > 1)
      fail(no, "PROGRAM takes no value");
    else if (in_program_)
      fail(no, "a second PROGRAM line");
    in_program_ = true;
    return;
  }
  if (finished_) return fail(no, q(w[0]) + " after FINISH");
  if (in_program_)
    segment_line(w);
  else
    setup_line(w);
}

void Parser::setup_line(const std::vector<std::string> &w) {
  int code;
  double arg = 0.0;
  if (w[0] == "CODE") {
    if (!args(w, 2, 2)) return;
    if (!integer(w[1], code)) return fail(no_, "bad code " + q(w[1]));
    if (!value(w[2], arg)) return;
  } else {
    code = command_code(w[0]);
    if (code < 0) return fail(no_, "unknown command " + q(w[0]));
    if (!args(w, 0, 1)) return;
    if (w.size() == 2 && !value(w[1], arg)) return;
  }
  std::string what = w[0] == "CODE" ? "CODE " + w[1] : w[0];
  if (segment_only(code) || code == CMD_COOL)
    return fail(no_, q(what) + " is a program segment: put it after PROGRAM");
  if (run_control(code)) return fail(no_, q(what) + " is sent by the run itself");
  add(code, arg);
}

void Parser::segment_line(const std::vector<std::string> &w) {
  const std::string &k = w[0];
  double v = 0.0;
  if (out_.segments.size() >= kMaxSegments && k != "FINISH")
    return fail(no_, "more than " + std::to_string(kMaxSegments) + " segments");
  if (k == "RATE") {
    if (!args(w, 1, 2) || !value(w[1], v)) return;
    if (w.size() == 3 && w[2] != "K/min") return fail(no_, "RATE unit must be K/min");
    if (v < 0) return fail(no_, "RATE must not be negative: TO sets the direction");
    beyond("RATE", v, limits_.max_rate_k_per_min, "--max-rate", " K/min",
           ": the furnace may not follow it");
    add(CMD_RATE, rate_k_per_min(v));
  } else if (k == "TO" || k == "BACK") {
    if (!args(w, 1, 1) || !value(w[1], v)) return;
    beyond(k, v, limits_.max_temp_c, "--max-temp", " C", "");
    add(k == "TO" ? CMD_TO : CMD_BACK, v);
  } else if (k == "HOLD") {
    if (!args(w, 2, 2) || !value(w[1], v)) return;
    if (v < 0) return fail(no_, "HOLD must not be negative");
    if (w[2] == "min")
      v *= 60.0;
    else if (w[2] != "s")
      return fail(no_, "HOLD unit must be s or min");
    add(CMD_HOLD, seconds_to_us(v));
  } else if (k == "POWER") {
    int n;
    if (!args(w, 1, 1)) return;
    if (!integer(w[1], n)) return fail(no_, "POWER needs an integer, not " + q(w[1]));
    add(CMD_POWER, n);
  } else if (k == "MEASUREON" || k == "MEASUREOFF" || k == "SAVE" || k == "ID" || k == "COOL") {
    if (!args(w, 0, 0)) return;
    add(k == "MEASUREON"    ? CMD_MEASUREON
        : k == "MEASUREOFF" ? CMD_MEASUREOFF
        : k == "SAVE"       ? CMD_SAVE
        : k == "ID"         ? CMD_ID
                            : CMD_COOL,
        0.0);
  } else if (k == "FINISH") {
    if (!args(w, 0, 0)) return;
    finished_ = true;
    finish_line_ = no_;
  } else if (k == "CODE") {
    int code;
    if (!args(w, 2, 2)) return;
    if (!integer(w[1], code)) return fail(no_, "bad code " + q(w[1]));
    if (code == CMD_FINISH) return fail(no_, "CODE 0 ends loading: write FINISH");
    if (!engine_moves_past(code))
      warn(std::string("the board's program does not act on CODE ") + std::to_string(code) +
           (code == kCodeFill ? " (FILL)" : "") +
           ": unless a hold before it has run out, the run stalls there for ever");
    if (!value(w[2], v)) return;
    add(code, v);
  } else {
    fail(no_, "unknown segment " + q(k));
  }
}

}  // namespace

bool parse_program(const std::string &text, const std::string &file, Program &out,
                   std::vector<std::string> &errors, const ProgramLimits &limits) {
  out = Program();
  size_t before = errors.size();
  Parser p(file, out, errors, limits);
  p.errors_before_ = before;
  std::istringstream in(text);
  std::string raw;
  int no = 0;
  while (std::getline(in, raw)) {
    ++no;
    size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.erase(hash);
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    p.line(no, w);
  }
  p.line_count_ = no;
  p.finish();
  return errors.size() == before;
}

bool load_program(const std::string &path, Program &out, std::vector<std::string> &errors,
                  const ProgramLimits &limits) {
  std::string text, err;
  if (!read_input_file(path, "program file", kMaxProgramBytes, text, err)) {
    errors.push_back(err);
    return false;
  }
  return parse_program(text, path, out, errors, limits);
}

std::vector<std::string> load_frames(const Program &p) {
  std::vector<std::string> frames;
  frames.push_back(encode_frame(kCodeFill, 0.0));
  for (const Command &c : p.segments) frames.push_back(encode_frame(c.code, c.arg));
  frames.push_back(encode_frame(kCodeFinish, 0.0));
  return frames;
}

}  // namespace zeb
