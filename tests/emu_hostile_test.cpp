// Hostile files against zeb-sim --image, on every engine: a link planted in the flash directory is
// not followed by a save, and a file that is no image (truncated, or a device that never ends) is
// refused at once with the reason.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

INSTANTIATE_TEST_SUITE_P(Images, EmuHostile,
                         ::testing::Values(kUnicornRp2350, kUnicornRp2040, kNodeRp2040),
                         target_name);

}  // namespace
}  // namespace zebtest
