// The command table and the text command parser.
#include <string>

#include "fixture.h"
#include "src/ZEB_board.h"
#include "src/period.h"

namespace zebtest {
namespace {

struct ParseCase {
  const char *input;
  int result;
  int code;
  double value;
};

TEST_F(Firmware, InterpretLooksUpNameAndArgument) {
  const ParseCase cases[] = {
      {"RATE 10", 1, 3, 10.0},
      {"RATE  10", 1, 3, 10.0},
      {"RATE 10 20", 1, 3, 10.0},
      {"RATE 1e2", 1, 3, 100.0},
      {"RATE abc", 1, 3, 0.0},
      {"RATE", 1, 3, 0.0},
      {"RATE -0.5", 1, 3, -0.5},
      {"ID", 1, 8, 0.0},
      {"HELP 1", 1, 200, 1.0},
      {" 7", 1, 0, 7.0},
      {"", 1, 0, 0.0},
      {"T2SLOPE -1.5", 1, 143, -1.5},
      {"DA_2 1", 1, 93, 1.0},
      {"ADZERO_3 2", 1, 102, 2.0},
      {"TIMEINT 3", 1, 29, 3.0},
      {"RATE10", -1, 0, 0.0},
      {"rate 10", -1, 0, 0.0},
      {"id", -1, 0, 0.0},
      {"help", -1, 0, 0.0},
      {"RATE\t10", -1, 0, 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    lastp = {42.0, 99};
    EXPECT_EQ(do_serials(c.input), c.result);
    if (c.result == 1) {
      EXPECT_EQ(lastp.param, c.code);
      EXPECT_EQ(lastp.paramdata, c.value);
      EXPECT_EQ(output(), "");
    } else {
      EXPECT_EQ(lastp.param, 99);
      EXPECT_EQ(lastp.paramdata, 42.0);
      EXPECT_EQ(output(), "MS Illegal intruction ");
    }
  }
}

static std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(s.substr(at));
      break;
    }
    out.push_back(s.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST_F(Firmware, HelpListsTheWholeTable) {
  lastp = {42.0, 99};
  EXPECT_EQ(do_serials("HELP"), 0);
  EXPECT_EQ(lastp.param, 99);
  std::vector<std::string> lines = lines_of(output());
  ASSERT_EQ(lines.size(), 68u);
  EXPECT_EQ(lines[0], "MS FINISH :: Finis filling instruction");
  EXPECT_EQ(lines[8], "MS ID :1: Print ID");
  EXPECT_EQ(lines[26], "MS ID :: Get ID");
  EXPECT_EQ(lines[30], "MS ZERO :Set zero");
  EXPECT_EQ(lines[40], "MS TIMEINT :num: Set sendperiod ");
  EXPECT_EQ(lines[45], "MS DAGAIN_0 :num: Set DA gain 0");
  EXPECT_EQ(lines[56], "MS DA_3 :num: DA 3");
  EXPECT_EQ(lines[64], "MS ADZERO_3 :num: Set AD zero 3");
  EXPECT_EQ(lines[65], "MS HELP :: Print help");
  EXPECT_EQ(lines[66], "MS  :");
  EXPECT_EQ(lines[67], "MS  :");
}

TEST(CommandTable, CodesFollowTheirPattern) {
  for (int n = 0; n < 4; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(int_names[45 + 2 * n].param, 83 + 2 * n);
    EXPECT_EQ(int_names[46 + 2 * n].param, 84 + 2 * n);
    EXPECT_EQ(int_names[53 + n].param, 91 + n);
    EXPECT_EQ(int_names[57 + 2 * n].param, 95 + 2 * n);
    EXPECT_EQ(int_names[58 + 2 * n].param, 96 + 2 * n);
  }
  // Codes that only binary frames carry have no name.
  for (int i = 0; i < INT_NAMES_COUNT; i++) {
    SCOPED_TRACE(int_names[i].Sname);
    for (int code : {24, 28, 30, 37, 120}) EXPECT_NE(int_names[i].param, code);
  }
}

}  // namespace
}  // namespace zebtest
