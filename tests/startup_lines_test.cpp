// The heater's switch lines from power-up on, as a probe on the board would see them: undriven,
// then driven straight to their safe level, never to their active one, until the host asks for
// power (for the built-in firmware and for each board image in the emulator); and on the chip, a
// fault turns the heater off before the watchdog restarts the chip.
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

// zeb-sim on a fresh flash with a VCD of the lines; the values each line takes.
std::map<std::string, std::string> run_with_vcd(std::vector<std::string> args,
                                                const std::string &input, ToolRun &r) {
  char tmpl[] = "/tmp/zeb-startup-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  std::string dir = tmpl;
  args.insert(args.end(), {"--flash", dir + "/flash", "--vcd", dir + "/lines.vcd"});
  r = run_tool("zeb-sim", args, input, dir);
  std::map<std::string, std::string> v = line_values(dir + "/lines.vcd");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return v;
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
  ToolRun r;
  std::map<std::string, std::string> v = run_with_vcd(args, "", r);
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

// A HardFault while the heater is on (POWER 1 drives POWER_N low): the fault handler drives it
// high, then the watchdog restarts the chip, which lets go of the line.
class FaultLines : public ::testing::TestWithParam<EmuTarget> {};

TEST_P(FaultLines, AFaultTurnsTheHeaterOffBeforeTheReboot) {
  ZEB_SKIP_WITHOUT(GetParam());
  std::vector<std::string> args = GetParam().args();
  args.insert(args.end(), {"--stdio", "--virtual", "--linger", "3"});
  setenv("ZEB_EMU_FAULT_AT", "2.5", 1);
  ToolRun r;
  std::map<std::string, std::string> v = run_with_vcd(args, "POWER 1\r", r);
  unsetenv("ZEB_EMU_FAULT_AT");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string kStart = "MS Starting ZEB";
  size_t first = r.out.find(kStart);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kStart, first + 1), std::string::npos) << "no restart after the fault";
  const std::string &power_n = v["POWER_N"];
  size_t on = power_n.find('0');
  ASSERT_NE(on, std::string::npos) << "the heater never went on: " << power_n;
  size_t after = power_n.find_first_not_of('0', on);
  ASSERT_NE(after, std::string::npos) << power_n;
  EXPECT_EQ(power_n[after], '1') << power_n;
  EXPECT_NE(power_n.find('z', after), std::string::npos) << power_n;
}

INSTANTIATE_TEST_SUITE_P(Images, FaultLines, ::testing::Values(kUnicornRp2350, kUnicornRp2040),
                         target_name);

INSTANTIATE_TEST_SUITE_P(Engines, StartupLines,
                         ::testing::Values(kNative, kUnicornRp2350, kUnicornRp2040), target_name);

}  // namespace
}  // namespace zebtest
