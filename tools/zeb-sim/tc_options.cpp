// zeb-sim's thermocouple error options: parsing, usage and their place in the furnace model.
#include "tc_options.h"

#include <math.h>
#include <stdlib.h>

namespace zebsim {

namespace {

// Beyond these a thermocouple is broken rather than off calibration.
const double kMaxOffsetC = 100.0, kMaxGain = 0.5;

}  // namespace

bool is_tc_option(const std::string &arg) {
  return arg == "--tc-offset" || arg == "--tc-gain" || arg == "--tc1-offset" ||
         arg == "--tc1-gain" || arg == "--tc2-offset" || arg == "--tc2-gain";
}

bool parse_tc_option(const std::string &arg, const std::string &value, TcError &e,
                     std::string &err) {
  char *end = nullptr;
  double v = strtod(value.c_str(), &end);
  bool gain = arg.find("gain") != std::string::npos;
  double lim = gain ? kMaxGain : kMaxOffsetC;
  if (end == value.c_str() || *end != '\0' || !isfinite(v) || fabs(v) > lim) {
    char buf[96];
    snprintf(buf, sizeof buf, "' is not a number from %g to %g", -lim, lim);
    err = arg + ": '" + value + buf;
    return false;
  }
  bool t1 = arg.compare(0, 5, "--tc1") == 0 || arg.compare(0, 5, "--tc-") == 0;
  bool t2 = arg.compare(0, 5, "--tc2") == 0 || arg.compare(0, 5, "--tc-") == 0;
  if (t1) (gain ? e.t1_gain : e.t1_offset_c) = v;
  if (t2) (gain ? e.t2_gain : e.t2_offset_c) = v;
  return true;
}

void print_tc_usage(FILE *f) {
  fputs(
      "\n"
      "Thermocouple errors of the simulated furnace (a true T reads as T * (1 + GAIN) + OFFSET):\n"
      "  --tc1-offset C     offset of the sample thermocouple T1, degrees C (default 0)\n"
      "  --tc1-gain FRAC    gain error of T1, e.g. 0.01 for 1 % (default 0)\n"
      "  --tc2-offset C     offset of the furnace thermocouple T2\n"
      "  --tc2-gain FRAC    gain error of T2\n"
      "  --tc-offset C      --tc-gain FRAC: the same error for both\n",
      f);
}

void apply_tc_error(const TcError &e, sim::FurnaceParams &p) {
  p.t1_offset_c = e.t1_offset_c;
  p.t1_gain = e.t1_gain;
  p.t2_offset_c = e.t2_offset_c;
  p.t2_gain = e.t2_gain;
}

}  // namespace zebsim
