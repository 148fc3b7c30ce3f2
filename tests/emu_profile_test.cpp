// Each emulator's cycle profile (ZEB_EMU_PROFILE) of an idle board, for each chip: every call
// entered is closed once, through tail calls and nested waits, and the waits are taken out of
// their callers only.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emu_image.h"
#include "tool_process.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;

// One row of the profile: calls, min, median, max, own min, own median, own max, total, own
// total ("-" where a column does not apply reads as -1).
struct Row {
  double calls = 0, min = 0, median = 0, max = 0, own_min = 0, own_median = 0, own_max = 0,
         total = 0, own_total = 0;
};

std::map<std::string, Row> parse_profile(const std::string &text) {
  std::map<std::string, Row> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("function", 0) == 0) continue;
    std::istringstream f(line);
    std::string name;
    f >> name;
    std::vector<double> v;
    std::string cell;
    while (f >> cell) v.push_back(cell == "-" ? -1 : std::stod(cell));
    if (v.size() != 9) continue;
    rows[name] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
  }
  return rows;
}

class EmuProfile : public ::testing::TestWithParam<EmuTarget> {};

TEST_P(EmuProfile, IdleLoopPassesAndTheirWaits) {
  ZEB_SKIP_WITHOUT(GetParam());
  char tmpl[] = "/tmp/zeb-emu-profile-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string profile = dir + "/profile.txt";
  setenv("ZEB_EMU_PROFILE", profile.c_str(), 1);
  std::vector<std::string> args = GetParam().args();
  args.insert(args.end(), {"--stdio", "--virtual", "--linger", "1", "--flash", dir + "/flash"});
  ToolRun r = run_tool("zeb-sim", args, "ID\r", dir);
  unsetenv("ZEB_EMU_PROFILE");
  std::string text = slurp(profile);
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, Row> p = parse_profile(text);
  for (const char *name : {"loop", "time_onestep", "onestep", "main_step", "get_ads", "sleep_ms"})
    ASSERT_TRUE(p.count(name)) << name << " missing from\n" << text;
  const Row &loop = p["loop"], &step = p["onestep"], &ads = p["get_ads"], &ms = p["sleep_ms"];

  ASSERT_GE(loop.calls, 10) << text;
  EXPECT_GT(step.median, 1000) << text;
  // At idle no step waits: all its cycles are its own.
  EXPECT_EQ(step.own_total, step.total) << text;
  // The run stops in some pass, most likely inside one of get_ads' four sleeps: the calls closed
  // follow the loop's order.
  EXPECT_GE(step.calls, loop.calls) << text;
  EXPECT_LE(step.calls, loop.calls + 1) << text;
  EXPECT_GE(ads.calls, loop.calls) << text;
  EXPECT_LE(ads.calls, loop.calls + 1) << text;
  EXPECT_GE(ms.calls, 4 * ads.calls) << text;
  EXPECT_LE(ms.calls, 4 * ads.calls + 3) << text;
  // get_ads waits in its four sleep_ms and more; a pass's own cycles are those of what it calls,
  // their waits left out, and a few of its own.
  EXPECT_GE(ads.median - ads.own_median, 4 * ms.min) << text;
  EXPECT_LT(loop.own_median, loop.median) << text;
  double parts = p["time_onestep"].median + step.median + p["main_step"].median + ads.own_median;
  EXPECT_GE(loop.own_median, parts) << text;
  EXPECT_LT(loop.own_median, parts * 1.01) << text;
}

INSTANTIATE_TEST_SUITE_P(Images, EmuProfile,
                         ::testing::Values(kUnicornRp2350, kUnicornRp2040, kNodeRp2040),
                         target_name);

}  // namespace
}  // namespace zebtest
