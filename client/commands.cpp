// The board's command names and codes, taken from the firmware's own table, so that a program file
// is checked before anything is sent.
#include "client/commands.h"

#include "src/protocol_defines.h"

namespace zeb {

int command_code(const std::string &name) {
  // The table's closing entries have an empty name, which the board reads as FINISH; a host
  // never means that.
  if (name.empty()) return -1;
  for (const intruction_t &e : int_names)
    if (name == e.Sname) return e.param;
  return -1;
}

std::string command_name(int code) {
  for (const intruction_t &e : int_names)
    if (code == e.param && e.Sname[0] != '\0') return e.Sname;
  return "";
}

std::string segment_name(int code, double rate) {
  switch (code) {
    case CMD_FINISH:
      return "end";
    case CMD_TO:
      return rate > 0 ? "heat" : rate < 0 ? "cool" : "at target";
    case CMD_HOLD:
      return "hold";
    case CMD_COOL:
      return "cool-down wait";
    case CMD_SAVE:
      return "save wait";
    case CMD_BACK:
      return "wait for the host";
    case CMD_ID:
      return "wait at 0";
    default:
      break;
  }
  std::string name = command_name(code);
  return name.empty() ? "code " + std::to_string(code) : name;
}

}  // namespace zeb
