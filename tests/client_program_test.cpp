// Program files: a good file gives the exact commands and frames in board units; a bad one is
// refused with the file, line and fault. Also the CSV header and row of a record.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "client/csv.h"
#include "client/program_file.h"
#include "client/protocol.h"

namespace {

using zeb::Command;

TEST(ClientProgram, GoodFileGivesBoardUnits) {
  const char *text =
      "# indium\n"
      "PA 0.6   # gain\n"
      "FILTER 0.002\n"
      "CODE 28 0.01\n"
      "TP0\n"
      "DAGAIN_3 1.5\n"
      "\n"
      "PROGRAM\n"
      "MEASUREON\n"
      "RATE 10 K/min\n"
      "TO 200\n"
      "HOLD 5 min\n"
      "HOLD 30 s\n"
      "RATE 6\n"
      "TO 50\n"
      "COOL\n"
      "POWER 0\n"
      "SAVE\n"
      "BACK 25\n"
      "ID\n"
      "CODE 37 0\n"
      "MEASUREOFF\n"
      "FINISH\n"
      "# done\n";
  zeb::Program p;
  std::vector<std::string> errors;
  ASSERT_TRUE(zeb::parse_program(text, "in.zeb", p, errors)) << errors[0];
  std::vector<std::pair<int, double>> setup, segs;
  for (const Command &c : p.setup) setup.push_back({c.code, c.arg});
  for (const Command &c : p.segments) segs.push_back({c.code, c.arg});
  EXPECT_EQ(setup, (std::vector<std::pair<int, double>>{
                       {20, 0.6}, {27, 0.002}, {28, 0.01}, {38, 0.0}, {89, 1.5}}));
  EXPECT_EQ(segs, (std::vector<std::pair<int, double>>{{6, 0},
                                                       {3, 10 / 60e6},
                                                       {4, 200},
                                                       {2, 300e6},
                                                       {2, 30e6},
                                                       {3, 6 / 60e6},
                                                       {4, 50},
                                                       {30, 0},
                                                       {32, 0},
                                                       {5, 0},
                                                       {15, 25},
                                                       {8, 0},
                                                       {37, 0},
                                                       {7, 0}}));
  EXPECT_EQ(p.segments[1].line, 10);

  std::vector<std::string> frames = zeb::load_frames(p);
  ASSERT_EQ(frames.size(), p.segments.size() + 2);
  EXPECT_EQ(frames.front(), zeb::encode_frame(1, 0));
  EXPECT_EQ(frames[2], zeb::encode_frame(3, 10 / 60e6));
  EXPECT_EQ(frames.back(), zeb::encode_frame(0, 0));
}

TEST(ClientProgram, BadLinesAreRefusedWithLineAndReason) {
  struct Case {
    const char *text;
    const char *error;
  } cases[] = {
      {"PROGRAM\nTO 100\nRAMP 5\n", "t.zeb:3: unknown segment 'RAMP'"},
      {"pa 0.6\nPROGRAM\nTO 1\n", "t.zeb:1: unknown command 'pa'"},
      {"PA x\nPROGRAM\nTO 1\n", "t.zeb:1: bad number 'x'"},
      {"PA 1 2\nPROGRAM\nTO 1\n", "t.zeb:1: PA needs a value"},
      {"START\nPROGRAM\nTO 1\n", "t.zeb:1: 'START' is sent by the run itself"},
      {"CODE 1 0\nPROGRAM\nTO 1\n", "t.zeb:1: 'CODE 1' is sent by the run itself"},
      {"RATE 10\nPROGRAM\nTO 1\n", "t.zeb:1: 'RATE' is a program segment: put it after PROGRAM"},
      {"PROGRAM\nHOLD 5\n", "t.zeb:2: HOLD needs 2 value(s)"},
      {"PROGRAM\nHOLD 5 h\n", "t.zeb:2: HOLD unit must be s or min"},
      {"PROGRAM\nRATE 10 K/s\n", "t.zeb:2: RATE unit must be K/min"},
      {"PROGRAM\nRATE -5\n", "t.zeb:2: RATE must not be negative: TO sets the direction"},
      {"PROGRAM\nTO inf\n", "t.zeb:2: bad number 'inf'"},
      {"PROGRAM\nPOWER 0.5\n", "t.zeb:2: POWER needs an integer, not '0.5'"},
      {"PROGRAM\nCOOL 5\n", "t.zeb:2: COOL takes no value"},
      {"PROGRAM\nCODE 0 1\n", "t.zeb:2: CODE 0 ends loading: write FINISH"},
      {"PROGRAM\nTO 5\nFINISH\nTO 6\n", "t.zeb:4: 'TO' after FINISH"},
      {"PROGRAM\nPROGRAM\nTO 1\n", "t.zeb:2: a second PROGRAM line"},
      {"PA 1\n", "t.zeb:1: no PROGRAM line: nothing to run"},
      {"PROGRAM\n# nothing\n", "t.zeb:2: the program has no segments"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    zeb::Program p;
    std::vector<std::string> errors;
    EXPECT_FALSE(zeb::parse_program(c.text, "t.zeb", p, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.error);
  }
}

TEST(ClientProgram, TooManySegmentsAndUnreadableFile) {
  std::string text = "PROGRAM\n";
  for (size_t i = 0; i < zeb::kMaxSegments; ++i) text += "TO 1\n";
  zeb::Program p;
  std::vector<std::string> errors;
  EXPECT_TRUE(zeb::parse_program(text + "FINISH\n", "t.zeb", p, errors));
  EXPECT_FALSE(zeb::parse_program(text + "TO 2\n", "t.zeb", p, errors));
  EXPECT_EQ(errors.back(), "t.zeb:200: more than 198 segments");
  EXPECT_FALSE(zeb::load_program("/nonexistent/x.zeb", p, errors));
  EXPECT_EQ(errors.back(),
            "/nonexistent/x.zeb: cannot read the program file: No such file or directory");
}

TEST(ClientCsv, HeaderAndRow) {
  EXPECT_EQ(zeb::csv_header(),
            "t_s,T1,T2,dT,setpoint,error,aux,heater,code,recording,save_request,running,power,"
            "hold_left_s,protection,mtime_s,host_t_s\n");
  zeb::Record r{};
  r.ad[0] = -0.25, r.ad[1] = 150.5, r.ad[2] = 151, r.ad[3] = 152, r.ad[4] = 1;
  r.ad[5] = 2.5, r.ad[7] = 0.4321;
  r.param = 2 + 256 * (1 + 8 + 32);
  r.paramdata = 12.5e6;
  r.mtime_us = 61.5e6;
  EXPECT_EQ(zeb::csv_row(zeb::make_row(r, 61.25, 0.5)),
            "61.250,150.5000,151.0000,-0.2500,152.0000,1.0000,2.5000,0.43210,2,1,0,1,1,12.500,0,"
            "61.500,0.500\n");
  // Outside a hold, and in the endless hold, there is no time left to show.
  r.param = 4 + 256 * 4;
  // Nor a measuring time when the board is not measuring, nor a host time when none is given.
  EXPECT_EQ(zeb::csv_row(zeb::make_row(r, 0)),
            "0.000,150.5000,151.0000,-0.2500,152.0000,1.0000,2.5000,0.43210,4,0,1,0,0,,0,,\n");
  r.param = 4 + 256 * 64;  // the heater protection's bit
  EXPECT_EQ(zeb::make_row(r, 0).protection, 1);
  r.param = 2, r.paramdata = 1e30;
  EXPECT_TRUE(isnan(zeb::make_row(r, 0).hold_left_s));
}

// A binary file given by mistake: a handful of errors, its bytes escaped, then their number.
TEST(ClientProgram, ErrorsOfABinaryFileAreEscapedAndCapped) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += static_cast<char>((i * 7919 + i / 13) % 256);
  text += "\nPA \x1b[2J\n";
  zeb::Program p;
  std::vector<std::string> errors;
  EXPECT_FALSE(zeb::parse_program(text, "bin\x1b.zeb", p, errors));
  ASSERT_GE(errors.size(), 2u);
  EXPECT_LE(errors.size(), 9u);
  EXPECT_NE(errors.back().find(" more error"), std::string::npos) << errors.back();
  EXPECT_EQ(errors.back().compare(0, 11, "bin\\x1b.zeb"), 0) << errors.back();
  for (const std::string &e : errors) {
    EXPECT_LT(e.size(), 200u) << e;
    for (char c : e) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << e;
  }
}

// Entries the board's program does not act on hold the run where no hold before them runs out.
TEST(ClientProgram, EntriesThatStallTheRunAreWarnedOf) {
  struct Case {
    const char *text;
    const char *warning;  // empty: none
  } cases[] = {
      {"PROGRAM\nCODE 1 0\nTO 50\n",
       "t.zeb:2: warning: the board's program does not act on CODE 1 (FILL)"},
      {"PROGRAM\nTO 50\nCODE 13 0\n",
       "t.zeb:3: warning: the board's program does not act on CODE 13:"},
      {"PROGRAM\nTO 50\nCODE 32 1\nCODE 15 20\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    zeb::Program p;
    std::vector<std::string> errors;
    EXPECT_TRUE(zeb::parse_program(std::string(c.text) + "POWER 0\n", "t.zeb", p, errors));
    if (!*c.warning) {
      EXPECT_TRUE(p.warnings.empty());
      continue;
    }
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0].compare(0, strlen(c.warning), c.warning), 0) << p.warnings[0];
  }
}

// A program that leaves the heater permitted at its end, or asks more than the furnace can give,
// is warned of; the limits are the user's.
TEST(ClientProgram, HeaterLeftOnAndLimitsAreWarnedOf) {
  zeb::ProgramLimits tight;
  tight.max_rate_k_per_min = 5;
  tight.max_temp_c = 100;
  struct Case {
    const char *text;
    zeb::ProgramLimits limits;
    std::vector<std::string> warnings;  // each the start of one warning, in order
  } cases[] = {
      {"PROGRAM\nRATE 10 K/min\nTO 50\nPOWER 0\nFINISH\n", {}, {}},
      {"PROGRAM\nRATE 10 K/min\nTO 50\nFINISH\n",
       {},
       {"t.zeb:4: warning: the program ends with the heater permitted"}},
      {"PROGRAM\nTO 50\nPOWER 0\nTO 20\n",
       {},
       {"t.zeb:4: warning: the program ends with the heater permitted"}},
      {"PROGRAM\nTO 50\nCODE 32 0\nMEASUREOFF\n", {}, {}},
      {"PROGRAM\nPOWER 1\nHOLD 1 s\n", {}, {"t.zeb:3: warning: the program ends with"}},
      {"PROGRAM\nRATE 30 K/min\nTO 600\nBACK 600\nPOWER 0\n", {}, {}},
      {"PROGRAM\nRATE 30.5 K/min\nTO 601\nPOWER 0\n",
       {},
       {"t.zeb:2: warning: RATE 30.5 K/min is beyond --max-rate 30 K/min",
        "t.zeb:3: warning: TO 601 C is beyond --max-temp 600 C"}},
      {"PROGRAM\nRATE 10 K/min\nTO 150\nBACK 120\nPOWER 0\n",
       tight,
       {"t.zeb:2: warning: RATE 10 K/min is beyond --max-rate 5 K/min",
        "t.zeb:3: warning: TO 150 C is beyond --max-temp 100 C",
        "t.zeb:4: warning: BACK 120 C is beyond"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    zeb::Program p;
    std::vector<std::string> errors;
    EXPECT_TRUE(zeb::parse_program(c.text, "t.zeb", p, errors, c.limits));
    ASSERT_EQ(p.warnings.size(), c.warnings.size());
    for (size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_EQ(p.warnings[i].compare(0, c.warnings[i].size(), c.warnings[i]), 0) << p.warnings[i];
  }
}

}  // namespace
