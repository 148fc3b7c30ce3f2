// zeb-sim's simulated hardware options: faults injected into a --run, and the board variant as a
// property of the board, not of the firmware's DEVICE setting.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_process.h"

namespace zebtest {
namespace {

class ZebSimOptions : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/zeb-sim-opt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A fault that heats blind, switched on in the middle of a run: the run report names the trip and
// what was seen.
TEST_F(ZebSimOptions, FaultInARunIsReportedAsAProtectionTrip) {
  std::ofstream(dir + "/p.zeb") << "PA 15\nPROGRAM\nRATE 10 K/min\nTO 300\nHOLD 5 min\nFINISH\n";
  ToolRun r = run_tool("zeb-sim",
                       {"--run", dir + "/p.zeb", "--fault", "heater-dead", "--fault-at", "60",
                        "--csv", dir + "/run.csv"},
                       "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("end: heater protection tripped"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("heater at full power for 120 s"), std::string::npos) << r.out;
  EXPECT_NE(slurp(dir + "/run.csv").find(",protection,"), std::string::npos);

  ToolRun bad = run_tool("zeb-sim", {"--run", dir + "/p.zeb", "--fault", "link-noise"}, "", dir);
  EXPECT_EQ(bad.status, 2);
}

// T1 as the text dump shows it: the first number after "MS Data".
double dumped_t1(const std::string &out) {
  size_t at = out.find("MS Data\r\n");
  if (at == std::string::npos) return NAN;
  at = out.find("MS ", at + 9);  // dT
  at = out.find("MS ", at + 3);  // T1
  return at == std::string::npos ? NAN : atof(out.c_str() + at + 3);
}

// The firmware's DEVICE must match the board: on a board of variant 2 the setting of variant 1
// reads the wrong offsets, about 38 K off at room temperature; DEVICE 2 reads the room.
TEST_F(ZebSimOptions, BoardVariantIsTheBoardsNotTheFirmwares) {
  struct Case {
    const char *name, *input;
    bool matches;
  } cases[] = {{"DEVICE 1 on board 2", "DEVICE 1\rONESTEP\rSENDDATA\r", false},
               {"DEVICE 2 on board 2", "DEVICE 2\rONESTEP\rSENDDATA\r", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir + "/flash");
    ToolRun r =
        run_tool("zeb-sim", {"--stdio", "--virtual", "--board", "2", "--flash", dir + "/flash"},
                 c.input, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    double t1 = dumped_t1(r.out);
    if (c.matches) {
      EXPECT_NEAR(t1, 25.0, 1.0) << r.out;
    } else {
      EXPECT_GT(fabs(t1 - 25.0), 20.0) << r.out;
    }
  }
}

}  // namespace
}  // namespace zebtest
