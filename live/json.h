// The few pieces of JSON the live view's events are made of.
#pragma once

#include <string>

namespace live {

// A JSON string literal: quotes, backslashes and control characters escaped; bytes that are not
// valid UTF-8 become U+FFFD, so that a program's odd file name cannot break the page's parser.
std::string json_string(const std::string &s);
// A JSON number with `digits` significant digits; null for NaN and the infinities, which JSON
// cannot hold.
std::string json_number(double v, int digits = 6);
inline std::string json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace live
