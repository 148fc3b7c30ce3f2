// The board's command names and codes as the host needs them.
#pragma once

#include <string>

namespace zeb {

// The code of a command name (exact, case-sensitive), or -1 when the board has no such name.
int command_code(const std::string &name);
// The name of a code, or "" for the codes without a name (24, 28, 30, 37, 120, ...).
std::string command_name(int code);
// What the board's program is doing, in the words of a progress line: "heat", "cool", "hold",
// "cool-down wait", ... from the record's segment code and its signed ramp rate.
std::string segment_name(int code, double rate);

}  // namespace zeb
