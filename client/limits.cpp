// The limits on what the client's users give.
#include "client/limits.h"

#include <cmath>
#include <cstdio>

namespace zeb {

std::string describe(const Limits &l) {
  char buf[120];
  std::snprintf(buf, sizeof buf, "%s from %.10g to %.10g%s",
                l.whole ? "a whole number" : "a number", l.lo, l.hi, l.unit);
  return buf;
}

bool within(double v, const Limits &l) {
  return std::isfinite(v) && v >= l.lo && v <= l.hi && (!l.whole || v == std::floor(v));
}

std::string command_text_problem(const std::string &text) {
  if (text.find_first_of("\r\n") != std::string::npos)
    return "a line break in the command: the board would take it for two";
  if (text.find('\0') != std::string::npos) return "a NUL byte in the command";
  return "";
}

}  // namespace zeb
