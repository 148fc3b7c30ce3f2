// The board's command names and codes as the host needs them.
#pragma once

#include <string>

namespace zeb {

// The code of a command name (exact, case-sensitive), or -1 when the board has no such name.
int command_code(const std::string &name);
// The name of a code, or "" for the codes without a name (24, 28, 30, 37, 120, ...).
std::string command_name(int code);

}  // namespace zeb
