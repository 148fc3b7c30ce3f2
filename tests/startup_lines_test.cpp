// The heater's switch lines from power-up on, as a probe on the board would see them: undriven,
// then driven straight to their safe level, never to their active one, until the host asks for
// power. For the built-in firmware and for each board image in the emulator.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emu_image.h"
#include "tool_process.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;

// The values a VCD gives each named one-bit line, in order.
std::map<std::string, std::string> line_values(const std::string &path) {
  std::ifstream in(path);
  std::map<std::string, std::string> name_of, values;
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    std::istringstream ws(line);
    std::string kw;
    ws >> kw;
    if (!body && kw == "$var") {
      std::string type, width, id, name;
      ws >> type >> width >> id >> name;
      if (width == "1") name_of[id] = name;
    }
    if (kw == "$enddefinitions") body = true;
    if (!body || line.size() < 2 || line[0] == '#' || line[0] == '$') continue;
    auto n = name_of.find(line.substr(1));
    if (n != name_of.end() && std::string("01xz").find(line[0]) != std::string::npos)
      values[n->second] += line[0];
  }
  return values;
}

class StartupLines : public ::testing::TestWithParam<EmuTarget> {};

TEST_P(StartupLines, HeaterLinesNeverGoActiveBeforeTheHostAsks) {
  const EmuTarget &t = GetParam();
  std::vector<std::string> args = {"--stdio", "--virtual", "--linger", "2"};
  if (std::string(t.engine) != "native") {
    ZEB_SKIP_WITHOUT(t);
    std::vector<std::string> a = t.args();
    args.insert(args.end(), a.begin(), a.end());
  }
  char tmpl[] = "/tmp/zeb-startup-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  args.insert(args.end(), {"--flash", dir + "/flash", "--vcd", dir + "/start.vcd"});
  ToolRun r = run_tool("zeb-sim", args, "", dir);
  std::map<std::string, std::string> v = line_values(dir + "/start.vcd");
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_EQ(r.status, 0) << r.err;
  // POWER_N is active low, HEATER_SUPPLY active high: from power-up each floats, then holds its
  // safe level.
  const std::pair<const char *, char> lines[] = {{"POWER_N", '1'}, {"HEATER_SUPPLY", '0'}};
  for (const auto &l : lines) {
    SCOPED_TRACE(l.first);
    const std::string &seen = v[l.first];
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 'z') << seen;
    size_t driven = seen.find_first_not_of('z');
    ASSERT_NE(driven, std::string::npos) << seen;
    EXPECT_EQ(seen.find_first_not_of(l.second, driven), std::string::npos) << seen;
  }
}

const EmuTarget kNative = {"Native", "native", false};

INSTANTIATE_TEST_SUITE_P(Engines, StartupLines,
                         ::testing::Values(kNative, kUnicornRp2350, kUnicornRp2040), target_name);

}  // namespace
}  // namespace zebtest
