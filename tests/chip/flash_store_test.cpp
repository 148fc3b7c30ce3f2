// The emulated flash part under the boot ROM's functions: NOR rules, the calls the ROM would
// refuse, the store's file kept between runs without following links, and a power cut.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "chip/flash.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;
using chip::FlashStore;
using chip::kStoreStart;

class ChipFlash : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<uint8_t> flash = std::vector<uint8_t>(2u << 20, 0xff);
  void SetUp() override {
    char tmpl[] = "/tmp/zeb-chip-flash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  FlashStore::Result program(FlashStore &s, uint32_t at, uint8_t v, uint32_t n = 256) {
    return s.program(flash, at, n, [v](uint32_t) { return v; });
  }
};

TEST_F(ChipFlash, ProgrammingOnlyClearsBitsAndEraseSetsASector) {
  FlashStore s(dir + "/flash.bin", 0, 0);
  EXPECT_TRUE(program(s, kStoreStart, 0xf0).error.empty());
  EXPECT_TRUE(program(s, kStoreStart, 0x3c).error.empty());
  EXPECT_EQ(flash[kStoreStart], 0x30);
  EXPECT_EQ(flash[kStoreStart + 256], 0xff);
  FlashStore::Result e = s.erase(flash, kStoreStart, 4096);
  EXPECT_TRUE(e.error.empty());
  EXPECT_EQ(flash[kStoreStart], 0xff);
  EXPECT_GT(e.ns, 1e6);
}

TEST_F(ChipFlash, CallsTheRomWouldRefuseAreErrors) {
  FlashStore s("", 0, 0);
  struct Case {
    const char *name;
    FlashStore::Result r;
    const char *reason;
  };
  const Case cases[] = {
      {"half a sector", s.erase(flash, kStoreStart, 2048), "whole 4096-byte units"},
      {"unaligned page", program(s, kStoreStart + 128, 0), "whole 256-byte units"},
      {"past the end", s.erase(flash, 2u << 20, 4096), "past the end"},
      {"the image", s.erase(flash, 0, 4096), "outside the flash store"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.r.error.find(c.reason), std::string::npos) << c.r.error;
  }
  EXPECT_EQ(flash[0], 0xff);
}

TEST_F(ChipFlash, TheStoreIsKeptWithoutFollowingLinks) {
  std::string victim = dir + "/victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, dir + "/flash.bin.tmp");
  FlashStore s(dir + "/flash.bin", 0, 0);
  ASSERT_TRUE(program(s, kStoreStart, 0x5a).error.empty());
  EXPECT_EQ(fs::file_size(victim), 7u);
  EXPECT_FALSE(fs::is_symlink(dir + "/flash.bin"));

  std::vector<uint8_t> next(2u << 20, 0xff);
  std::string err;
  ASSERT_TRUE(FlashStore(dir + "/flash.bin", 0, 0).load(next, err)) << err;
  EXPECT_EQ(next[kStoreStart], 0x5a);

  fs::remove(dir + "/flash.bin");
  fs::create_symlink(victim, dir + "/flash.bin");
  EXPECT_FALSE(FlashStore(dir + "/flash.bin", 0, 0).load(next, err));
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
}

TEST_F(ChipFlash, APowerCutStopsAnOperationPartWay) {
  int op = 0;
  double f = 0;
  ASSERT_TRUE(chip::parse_cut("2:0.5", op, f));
  EXPECT_FALSE(chip::parse_cut("0:0.5", op, f));
  EXPECT_FALSE(chip::parse_cut("2:1.5", op, f));
  ASSERT_TRUE(chip::parse_cut("2:0.5", op, f));
  FlashStore s("", op, f);
  EXPECT_FALSE(s.erase(flash, kStoreStart, 4096).cut);
  FlashStore::Result r = program(s, kStoreStart, 0x00);
  EXPECT_TRUE(r.cut);
  EXPECT_EQ(flash[kStoreStart + 127], 0x00);
  EXPECT_EQ(flash[kStoreStart + 128], 0xff);
}

}  // namespace
}  // namespace zebtest
