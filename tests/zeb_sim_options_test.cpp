// zeb-sim's simulated hardware options: faults injected into a --run, the board variant as a
// property of the board, not of the firmware's DEVICE setting, and the board's terminals as the
// thermocouples' cold junction.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "emu_image.h"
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
  EXPECT_NE(slurp(dir + "/run.csv").find(",protection\n"), std::string::npos);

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

// The terminals at 30 °C take about 5 K off every reading (the firmware takes them for 25 °C),
// on the built-in firmware and on a board image alike; at 25 °C the room reads as the room.
TEST_F(ZebSimOptions, ColdJunctionIsTheBoardsTemperatureInEveryEngine) {
  struct Case {
    const char *name;
    std::vector<std::string> extra;
    double t1;
  };
  std::vector<Case> cases = {
      {"default", {}, 25.0},
      {"terminals at 30 C", {"--cold-junction", "30"}, 19.86},
      {"drifting, read at once", {"--cold-junction", "30", "--cold-junction-drift", "5"}, 19.86},
  };
  std::vector<std::string> image = kUnicornRp2040.args();
  image.insert(image.end(), {"--cold-junction", "30"});
  if (emu_missing(kUnicornRp2040).empty()) cases.push_back({"board image", image, 19.86});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir + "/flash");
    std::vector<std::string> args = {"--stdio", "--virtual", "--flash", dir + "/flash"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ToolRun r = run_tool("zeb-sim", args, "ONESTEP\rSENDDATA\r", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(dumped_t1(r.out), c.t1, 0.05) << r.out;
  }
  // Every mode takes them; out of the board's range is a usage error.
  for (const char *mode : {"--stdio", "--run", "--calibrate"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> help = {mode};
    if (strcmp(mode, "--stdio")) help.push_back("x");
    help.push_back("--help");
    ToolRun h = run_tool("zeb-sim", help, "", dir);
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("--cold-junction-drift"), std::string::npos) << h.out;
  }
  for (const char *bad : {"86", "-41", "x"}) {
    ToolRun r = run_tool("zeb-sim", {"--run", dir + "/none.zeb", "--cold-junction", bad}, "", dir);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--cold-junction"), std::string::npos) << r.err;
  }
  ToolRun r = run_tool("zeb-sim", {"--stdio", "--cold-junction-drift", "21"}, "", dir);
  EXPECT_EQ(r.status, 2);
}

// The run's summary says when the board's temperatures are uncalibrated, and only then.
TEST_F(ZebSimOptions, RunSaysWhenItIsUncalibrated) {
  std::ofstream(dir + "/p.zeb") << "PA 15\nPROGRAM\nRATE 20 K/min\nTO 40\nFINISH\n";
  const std::string flash = dir + "/flash";
  ToolRun fresh = run_tool("zeb-sim", {"--run", dir + "/p.zeb", "--flash", flash}, "", dir);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_NE(fresh.out.find("Uncalibrated: "), std::string::npos) << fresh.out;
  ToolRun cal = run_tool("zeb-sim", {"--stdio", "--virtual", "--flash", flash},
                         "TEMPZERO -2.9\rSAVEPARAM\r", dir);
  ASSERT_EQ(cal.status, 0) << cal.err;
  ToolRun calibrated = run_tool("zeb-sim", {"--run", dir + "/p.zeb", "--flash", flash}, "", dir);
  ASSERT_EQ(calibrated.status, 0) << calibrated.err;
  EXPECT_NE(calibrated.out.find("end: finished"), std::string::npos) << calibrated.out;
  EXPECT_EQ(calibrated.out.find("Uncalibrated"), std::string::npos) << calibrated.out;
}

}  // namespace
}  // namespace zebtest
