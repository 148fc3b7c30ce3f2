// The host's command names and codes: every name the board knows maps to the code it has always
// carried on the wire, and back.
#include <gtest/gtest.h>

#include "client/commands.h"

namespace {

// The board's names with their wire codes, written out here on purpose: a slip in the shared
// table would change what a program file sends, and only an independent list notices.
const struct {
  const char *name;
  int code;
} kWire[] = {
    {"FINISH", 0},       {"FILL", 1},       {"HOLD", 2},       {"RATE", 3},
    {"TO", 4},           {"SAVE", 5},       {"MEASUREON", 6},  {"MEASUREOFF", 7},
    {"ID", 8},           {"TEMPZERO", 10},  {"TEMPSLOPE", 11}, {"TEMPPARAB", 12},
    {"START", 13},       {"STOP", 14},      {"BACK", 15},      {"RESET", 16},
    {"NEXT", 17},        {"ZERO", 18},      {"INTTIME", 19},   {"PA", 20},
    {"PB", 21},          {"PC", 22},        {"SENDDATA", 23},  {"SENDDATAON", 25},
    {"SENDDATAOFF", 26}, {"FILTER", 27},    {"TIMEINT", 29},   {"KILL", 31},
    {"POWER", 32},       {"Q0", 36},        {"TP0", 38},       {"USB_READY", 80},
    {"ONESTEP", 81},     {"SAVEPARAM", 82}, {"DAGAIN_0", 83},  {"DAZERO_0", 84},
    {"DAGAIN_1", 85},    {"DAZERO_1", 86},  {"DAGAIN_2", 87},  {"DAZERO_2", 88},
    {"DAGAIN_3", 89},    {"DAZERO_3", 90},  {"DA_0", 91},      {"DA_1", 92},
    {"DA_2", 93},        {"DA_3", 94},      {"ADGAIN_0", 95},  {"ADZERO_0", 96},
    {"ADGAIN_1", 97},    {"ADZERO_1", 98},  {"ADGAIN_2", 99},  {"ADZERO_2", 100},
    {"ADGAIN_3", 101},   {"ADZERO_3", 102}, {"T1ZERO", 140},   {"T1SLOPE", 141},
    {"T2ZERO", 142},     {"T2SLOPE", 143},  {"DTZERO", 144},   {"DTSLOPE", 145},
    {"GETPARAMS", 146},  {"TEST", 199},     {"HELP", 200},     {"HRESET", 202},
    {"DEVICE", 254},
};

TEST(ClientCommands, EveryNameCarriesItsWireCode) {
  for (const auto &w : kWire) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(zeb::command_code(w.name), w.code);
    EXPECT_EQ(zeb::command_name(w.code), w.name);
  }
}

TEST(ClientCommands, UnknownNamesAndUnnamedCodes) {
  // The board reads an empty word as FINISH (the table's empty closing entries); a host never
  // means that, so it is no name.
  for (const char *name : {"", "rate", "RATE ", "DA_4", "ADZERO_", "HELPX", "CODE", "COOL"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zeb::command_code(name), -1);
  }
  // Codes that only binary frames carry, and codes the board does not know.
  for (int code : {24, 28, 30, 37, 120, 9, 103, -1, 255}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(zeb::command_name(code), "");
  }
}

// Progress lines and the Python record name what the program does, from the record's code and the
// sign of its ramp rate.
TEST(ClientCommands, SegmentNames) {
  struct Case {
    int code;
    double rate;
    const char *name;
  } cases[] = {{4, 1e-7, "heat"},
               {4, -1e-7, "cool"},
               {4, 0, "at target"},
               {2, 1e-7, "hold"},
               {30, -1e-7, "cool-down wait"},
               {32, 0, "POWER"},
               {6, 0, "MEASUREON"},
               {9, 0, "code 9"}};
  for (const Case &c : cases) EXPECT_EQ(zeb::segment_name(c.code, c.rate), c.name) << c.code;
}

}  // namespace
