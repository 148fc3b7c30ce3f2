// zeb-sim's thermocouple error options: an offset and a gain error of the T1 and T2 thermocouples
// of the simulated furnace, the errors a temperature calibration has to take out.
#pragma once

#include <stdio.h>

#include <string>

#include "sim/furnace.h"

namespace zebsim {

struct TcError {
  double t1_offset_c = 0, t1_gain = 0, t2_offset_c = 0, t2_gain = 0;
};

// True when arg is one of the options (all take a value).
bool is_tc_option(const std::string &arg);
// Takes the option's value; false with the reason in err when it is wrong.
bool parse_tc_option(const std::string &arg, const std::string &value, TcError &e,
                     std::string &err);
void print_tc_usage(FILE *f);
// Puts the errors into the furnace's parameters.
void apply_tc_error(const TcError &e, sim::FurnaceParams &p);

}  // namespace zebsim
