// Hostile files against zeb-sim --image, on every engine: a link planted in the flash directory is
// not followed by a save, and a file that is no image (truncated, or a device that never ends) is
// refused at once with the reason. Hostile images that boot: one that never brings its USB port
// up ends a --stdio run, and bytes of an image that reach a message are escaped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chip/tiny_image.h"
#include "emu_image.h"
#include "tool_process.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;

class EmuHostile : public ::testing::TestWithParam<EmuTarget> {
 protected:
  std::string dir;
  void SetUp() override {
    ZEB_SKIP_WITHOUT(GetParam());
    char tmpl[] = "/tmp/zeb-emu-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  ToolRun stdio(const std::string &image, const std::string &input) {
    std::vector<std::string> args = {"--image", image,       "--engine", GetParam().engine,
                                     "--stdio", "--virtual", "--flash",  dir + "/flash"};
    return run_tool("zeb-sim", args, input, dir);
  }
};

TEST_P(EmuHostile, ASaveDoesNotFollowALinkInTheFlashDirectory) {
  std::string victim = dir + "/victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_directories(dir + "/flash");
  fs::create_symlink(victim, dir + "/flash/flash.bin.tmp");
  ToolRun r = stdio(GetParam().image(), "DEVICE 2\r");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/flash/flash.bin")));
}

TEST_P(EmuHostile, FilesThatAreNoImageAreRefused) {
  std::ifstream in(GetParam().image(), std::ios::binary);
  std::vector<char> elf((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(elf.size(), 30000u);
  std::string cut = dir + "/cut.elf";
  std::ofstream(cut, std::ios::binary).write(elf.data(), 30000);
  const std::pair<std::string, const char *> cases[] = {{cut, "cut.elf"},
                                                        {"/dev/zero", "not a regular file"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    ToolRun r = stdio(c.first, "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A tiny RP2350 image in this engine (it brings up no USB), its run's stdin and its output.
class EmuTinyImage : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/zeb-emu-tiny-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  ToolRun stdio(const TinyImage &image, const std::vector<std::string> &more) {
    std::vector<std::string> args = {"--image", image.path, "--stdio", "--flash", dir + "/flash"};
    args.insert(args.end(), more.begin(), more.end());
    return run_tool("zeb-sim", args, "ID\r", dir);
  }
};

// Its stdin is read only once the port is configured: without the port, the start-up time (or
// the longer linger) ends the run, on either clock.
TEST_F(EmuTinyImage, AnImageThatNeverBringsUpUsbEndsAStdioRun) {
  TinyImage image(0, {kBranchSelf}, "spin");
  const struct {
    std::vector<std::string> args;
    const char *after;
  } cases[] = {
      {{"--virtual"}, "in 5.0 s of board time"},
      {{"--virtual", "--linger", "8"}, "in 8.0 s of board time"},
      {{"--speed", "50"}, "in 5.0 s of board time"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolRun r = stdio(image, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("has not brought its USB port up"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.after), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// rom_table_lookup(code 0x0a1b, Arm Secure): the code's two bytes, ESC and LF, are named escaped.
TEST_F(EmuTinyImage, ARomLookupOfControlCharactersIsNamedEscaped) {
  const uint16_t kLdrhR3AtR0 = 0x8803, kMovsR0Ten = 0x200a, kLslsR0By8 = 0x0200,
                 kAddsR0Esc = 0x301b, kMovsR1ArmSecure = 0x2104, kBlxR3 = 0x4798;
  // r0 = 0x16, where the RP2350's ROM keeps the lookup function's address.
  TinyImage image(
      0x16,
      {kLdrhR3AtR0, kMovsR0Ten, kLslsR0By8, kAddsR0Esc, kMovsR1ArmSecure, kBlxR3, kBranchSelf},
      "lookup");
  ToolRun r = stdio(image, {"--virtual"});
  EXPECT_NE(r.err.find("boot ROM entry '\\x1b\\x0a', not provided"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Images, EmuHostile,
                         ::testing::Values(kUnicornRp2350, kUnicornRp2040, kNodeRp2040),
                         target_name);

}  // namespace
}  // namespace zebtest
