// The board's command names and codes, kept on the host so a program file is checked before
// anything is sent.
#include "client/commands.h"

namespace zeb {

namespace {

struct Named {
  const char *name;
  int code;
};

const Named kNames[] = {
    {"FINISH", 0},      {"FILL", 1},         {"HOLD", 2},        {"RATE", 3},
    {"TO", 4},          {"SAVE", 5},         {"MEASUREON", 6},   {"MEASUREOFF", 7},
    {"ID", 8},          {"TEMPZERO", 10},    {"TEMPSLOPE", 11},  {"TEMPPARAB", 12},
    {"T1ZERO", 140},    {"T2ZERO", 142},     {"T1SLOPE", 141},   {"T2SLOPE", 143},
    {"DTZERO", 144},    {"DTSLOPE", 145},    {"GETPARAMS", 146}, {"TP0", 38},
    {"TEST", 199},      {"START", 13},       {"USB_READY", 80},  {"STOP", 14},
    {"BACK", 15},       {"RESET", 16},       {"HRESET", 202},    {"DEVICE", 254},
    {"NEXT", 17},       {"ZERO", 18},        {"INTTIME", 19},    {"PA", 20},
    {"PB", 21},         {"PC", 22},          {"Q0", 36},         {"SENDDATA", 23},
    {"SENDDATAON", 25}, {"SENDDATAOFF", 26}, {"FILTER", 27},     {"TIMEINT", 29},
    {"KILL", 31},       {"POWER", 32},       {"ONESTEP", 81},    {"SAVEPARAM", 82},
    {"HELP", 200},
};

// The converter calibration family: DAGAIN_n, DAZERO_n, DA_n, ADGAIN_n, ADZERO_n for n = 0..3.
int family_code(const std::string &name) {
  if (name.size() < 3 || name[name.size() - 2] != '_') return -1;
  int n = name.back() - '0';
  if (n < 0 || n > 3) return -1;
  std::string stem = name.substr(0, name.size() - 2);
  if (stem == "DAGAIN") return 83 + 2 * n;
  if (stem == "DAZERO") return 84 + 2 * n;
  if (stem == "DA") return 91 + n;
  if (stem == "ADGAIN") return 95 + 2 * n;
  if (stem == "ADZERO") return 96 + 2 * n;
  return -1;
}

}  // namespace

int command_code(const std::string &name) {
  for (const Named &e : kNames)
    if (name == e.name) return e.code;
  return family_code(name);
}

std::string command_name(int code) {
  for (const Named &e : kNames)
    if (code == e.code) return e.name;
  const char *stems[] = {"DAGAIN_", "DAZERO_"};
  if (code >= 83 && code <= 90) return stems[(code - 83) % 2] + std::to_string((code - 83) / 2);
  if (code >= 91 && code <= 94) return "DA_" + std::to_string(code - 91);
  const char *ad[] = {"ADGAIN_", "ADZERO_"};
  if (code >= 95 && code <= 102) return ad[(code - 95) % 2] + std::to_string((code - 95) / 2);
  return "";
}

}  // namespace zeb
