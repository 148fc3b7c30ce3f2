// What the client takes from its users, one place for each limit: zebctl's command line and the
// Python module check the same numbers and command texts against these, in the same words.
#pragma once

#include <string>

namespace zeb {

struct Limits {
  double lo, hi;
  bool whole;        // whole numbers only
  const char *unit;  // after the bounds in a message, e.g. " s"
};

const Limits kCodeLimits{0, 255, true, ""};                  // a command frame's code
const Limits kArgLimits{-1e300, 1e300, false, ""};           // a command frame's argument
const Limits kPollLimits{0.05, 3600, false, " s"};           // run: seconds between polls
const Limits kWaitLimits{0, 86400, false, " s"};             // how long to wait for answers
const Limits kMaxTimeLimits{0, 366 * 86400.0, false, " s"};  // run: stop after this long
const Limits kMaxRateLimits{0, 1e6, false, " K/min"};        // run: the checker's rate limit
const Limits kMaxTempLimits{-300, 1e6, false, " C"};         // run: the checker's temperature

// "a whole number from 0 to 255", "a number from 0.05 to 3600 s".
std::string describe(const Limits &l);
// True when v is finite, within l and, where l asks for it, whole.
bool within(double v, const Limits &l);
// Empty when text can be sent as one command line; otherwise why not: a line break (or a NUL
// byte) inside it would reach the board as more than one command.
std::string command_text_problem(const std::string &text);

}  // namespace zeb
