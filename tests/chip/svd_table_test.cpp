// The register tables generated from the vendor SVD files: datasheet facts that a wrong parse
// (access mapping, reset values, derived blocks, arrays, clusters) would get wrong, the lookups,
// and that the committed tables match what the generator makes of the SVD files.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "chip/svd_table.h"

namespace zebtest {

using chip::Kind;
using chip::svd_block;
using chip::svd_reg;
using chip::SvdBlock;
using chip::SvdReg;

enum class Access { writable, readonly, w1c };

TEST(SvdTable, RegistersMatchTheDatasheet) {
  struct Case {
    Kind chip;
    const char *block;
    uint32_t base;
    uint32_t offset;
    const char *name;
    uint32_t reset;
    uint32_t bits;
    Access access;
  } cases[] = {
      {Kind::rp2040, "RESETS", 0x4000c000, 0x0, "RESET", 0x01ffffff, 0x01ffffff, Access::writable},
      {Kind::rp2040, "RESETS", 0x4000c000, 0x8, "RESET_DONE", 0, 0x01ffffff, Access::readonly},
      {Kind::rp2350, "RESETS", 0x40020000, 0x0, "RESET", 0x1fffffff, 0x1fffffff, Access::writable},
      {Kind::rp2350, "RESETS", 0x40020000, 0x8, "RESET_DONE", 0, 0x1fffffff, Access::readonly},
      // SETUP_REC and BUS_RESET.
      {Kind::rp2040, "USB", 0x50110000, 0x50, "SIE_STATUS", 0, 0x000a0000, Access::w1c},
      {Kind::rp2350, "USB", 0x50110000, 0x50, "SIE_STATUS", 0, 0x000a0000, Access::w1c},
      // CS.LOCK; PLL_USB is derived from PLL_SYS in the SVD and keeps its own base.
      {Kind::rp2040, "PLL_SYS", 0x40028000, 0x0, "CS", 0x1, 0x80000000, Access::readonly},
      {Kind::rp2040, "PLL_USB", 0x4002c000, 0x0, "CS", 0x1, 0x80000000, Access::readonly},
      {Kind::rp2350, "PLL_USB", 0x40058000, 0x0, "CS", 0x1, 0x80000000, Access::readonly},
      {Kind::rp2040, "SPI0", 0x4003c000, 0xc, "SSPSR", 0x3, 0x1f, Access::readonly},
      {Kind::rp2350, "SPI0", 0x40080000, 0xc, "SSPSR", 0x3, 0x1f, Access::readonly},
      {Kind::rp2040, "TIMER", 0x40054000, 0x28, "TIMERAWL", 0, 0xffffffff, Access::readonly},
      {Kind::rp2350, "TIMER0", 0x400b0000, 0x28, "TIMERAWL", 0, 0xffffffff, Access::readonly},
      // STATUS.STABLE, then STATUS.BADWRITE.
      {Kind::rp2040, "XOSC", 0x40024000, 0x4, "STATUS", 0, 0x80000000, Access::readonly},
      {Kind::rp2040, "XOSC", 0x40024000, 0x4, "STATUS", 0, 0x01000000, Access::w1c},
      {Kind::rp2350, "XOSC", 0x40048000, 0x4, "STATUS", 0, 0x80000000, Access::readonly},
      // The last of a register array (GPIO%s from 0x4, step 4), its ISO bit.
      {Kind::rp2350, "PADS_BANK0", 0x40038000, 0xc0, "GPIO47", 0x116, 0x100, Access::writable},
      // The last copies of register clusters: steps of 8 with numbered and named indices.
      {Kind::rp2350, "IO_BANK0", 0x40028000, 0x17c, "GPIO47_CTRL", 0x1f, 0x1f, Access::writable},
      {Kind::rp2350, "IO_QSPI", 0x40030000, 0x3c, "GPIO_QSPI_SD3_CTRL", 0x1f, 0x1f,
       Access::writable},
      {Kind::rp2350, "TICKS", 0x40108000, 0x44, "TICK_RISCV_COUNT", 0, 0x1ff, Access::readonly},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.block) + "." + c.name);
    const SvdBlock *block = svd_block(c.chip, c.block);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->base, c.base);
    const SvdReg *reg = svd_reg(*block, c.offset);
    ASSERT_NE(reg, nullptr);
    EXPECT_STREQ(reg->name, c.name);
    EXPECT_EQ(reg->reset, c.reset);
    const uint32_t writable = c.access == Access::readonly ? 0 : c.bits;
    EXPECT_EQ(reg->writable & c.bits, writable);
    EXPECT_EQ(reg->readonly & c.bits, c.access == Access::readonly ? c.bits : 0);
    EXPECT_EQ(reg->w1c & c.bits, c.access == Access::w1c ? c.bits : 0);
    EXPECT_EQ(reg->rc & c.bits, 0u);
  }
}

TEST(SvdTable, LookupsMissWhatIsNotThere) {
  const SvdBlock *resets = svd_block(Kind::rp2040, "RESETS");
  ASSERT_NE(resets, nullptr);
  EXPECT_EQ(resets->size, 0xcu);
  EXPECT_EQ(svd_reg(*resets, 0xc), nullptr);             // just past the last register
  EXPECT_EQ(svd_reg(*resets, 0x2), nullptr);             // inside a register, not at its start
  EXPECT_EQ(svd_block(Kind::rp2040, "TICKS"), nullptr);  // an RP2350 block
  EXPECT_NE(svd_block(Kind::rp2040, "VREG_AND_CHIP_RESET"), nullptr);
  EXPECT_EQ(svd_block(Kind::rp2350, "VREG_AND_CHIP_RESET"), nullptr);
  EXPECT_EQ(svd_block(Kind::rp2350, "USB_DPRAM"), nullptr);  // plain memory, not registers
  EXPECT_EQ(svd_block(Kind::rp2350, "RESET"), nullptr);      // names match whole
}

// Every register is found at its own offset, which only holds if the rows are sorted and the
// search visits each of them, and lies within its block.
TEST(SvdTable, EveryRegisterIsFoundAtItsOffset) {
  struct Case {
    Kind chip;
    const char *block;
  } cases[] = {
      {Kind::rp2040, "CLOCKS"},  {Kind::rp2040, "IO_BANK0"}, {Kind::rp2040, "SIO"},
      {Kind::rp2040, "PPB"},     {Kind::rp2040, "SSI"},      {Kind::rp2350, "IO_BANK0"},
      {Kind::rp2350, "OTP"},     {Kind::rp2350, "PPB"},      {Kind::rp2350, "QMI"},
      {Kind::rp2350, "BOOTRAM"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    const SvdBlock *block = svd_block(c.chip, c.block);
    ASSERT_NE(block, nullptr);
    ASSERT_GT(block->count, 0u);
    for (size_t i = 0; i < block->count; ++i) {
      const SvdReg &reg = block->regs[i];
      EXPECT_EQ(svd_reg(*block, reg.offset), &reg) << reg.name;
      EXPECT_LE(reg.offset + 4, block->size) << reg.name;
      EXPECT_EQ(reg.writable & reg.readonly, 0u) << reg.name;
    }
  }
}

TEST(SvdTable, CommittedTablesMatchTheSvdFiles) {
  const std::string root = ZEB_SOURCE_DIR;
  const std::string svd_dir = root + "/../shared/chips";
  struct stat st;
  if (stat(svd_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    GTEST_SKIP() << "no SVD files at " << svd_dir;
  }
  const std::string cmd = "python3 '" + root + "/chip/svd/gen_regs.py' --check '" + svd_dir +
                          "' '" + root + "/chip/svd'";
  const int status = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << cmd;
  EXPECT_EQ(WEXITSTATUS(status), 0) << cmd;
}

}  // namespace zebtest
