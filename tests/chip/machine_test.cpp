// The emulated chip as a bring-up tool: an access the firmware should not make stops the run with
// the reason and where; an image the boot ROM would refuse is refused before anything runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "chip/machine.h"
#include "tests/board/image_fixture.h"
#include "tests/emu_image.h"
#include "tiny_image.h"
#include "tools/zeb-image/uf2.h"

namespace zebtest {
namespace {

struct FaultCase {
  const char *name;
  uint32_t literal;  // in r0
  std::vector<uint16_t> code;
  const char *reason;  // part of the message the run stops with
};

class ChipFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ChipFaults, StopTheRunWithTheReason) {
  const FaultCase &c = GetParam();
  TinyImage image(c.literal, c.code, c.name);
  RecordingBoard board;
  std::string err;
  std::unique_ptr<chip::Machine> m = chip::Machine::open(image.path, board, {}, err);
  ASSERT_TRUE(m) << err;
  m->run_until(2e9);
  EXPECT_NE(m->stopped().find(c.reason), std::string::npos) << "[" << m->stopped() << "]";
  EXPECT_NE(m->stopped().find("code block at 0x1000020"), std::string::npos) << m->stopped();
  EXPECT_LT(m->now_ns(), 2e9);
}

// Addresses from the RP2350 datasheet's address map (and the SVD): SPI0 0x40080000, XOSC
// 0x40048000, RESETS 0x40020000.
const FaultCase kFaults[] = {
    {"BlockInReset", 0x40080000, {kMovsR1(7), kStrR1AtR0, kBranchSelf}, "held in reset"},
    {"NoModel", 0x40ff0000, {kMovsR1(1), kStrR1AtR0, kBranchSelf}, "which no model claims"},
    {"FlashWrite",
     0x10000300,
     {kMovsR1(1), kStrR1AtR0, kBranchSelf},
     "which the core cannot write"},
    {"ReadOnlyBit", 0x40048004, {kMovsR1(0), kMvnsR1R1, kStrR1AtR0, kBranchSelf}, "read-only bits"},
    {"ReservedBits", 0x40020000, {kMovsR1(0), kMvnsR1R1, kStrR1AtR0, kBranchSelf}, "reserved bits"},
    {"CrystalNeverStarted", 0x40048004, {kLdrR1AtR0, 0xe7fd}, "a wait that never ends"},
    {"Undefined", 0, {kUdf}, "an instruction the engine cannot run"},
    {"StackPastLimit",
     0x20000f00,
     {kMsrMsplimR0a, kMsrMsplimR0b, kPushR0ToR7, kBranchBack1},
     "stack overflow past the stack limit"},
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Tiny, ChipFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return i.param.name; });

std::vector<uint8_t> read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string write_temp(const std::vector<uint8_t> &b, const std::string &name) {
  std::string path = "/tmp/zeb-chip-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
  return path;
}

// What the boot ROMs check, broken one at a time in the board builds' images.
TEST(ChipBoot, ImagesTheBootRomWouldRefuseAreRefused) {
  struct Case {
    const char *name;
    const EmuTarget &target;
    void (*damage)(std::vector<uint8_t> &);
    const char *reason;
  };
  const Case cases[] = {
      {"IMAGE_DEF for another chip", kUnicornRp2350,
       [](std::vector<uint8_t> &b) {
         for (size_t i = 0; i + 8 <= 4096; i += 4)
           if (b[i] == 0xd3 && b[i + 1] == 0xde && b[i + 2] == 0xff && b[i + 3] == 0xff)
             b[i + 7] &= 0x0f;  // IMAGE_TYPE's chip field: RP2040
       },
       "RP2350 boot ROM would not start"},
      {"no IMAGE_DEF", kUnicornRp2350,
       [](std::vector<uint8_t> &b) {
         for (size_t i = 0; i + 4 <= 4096; i += 4)
           if (b[i] == 0xd3 && b[i + 1] == 0xde) b[i] = 0;
       },
       "would not start"},
      {"boot2 CRC", kUnicornRp2040, [](std::vector<uint8_t> &b) { b[10] ^= 0x40; },
       "boot2's CRC does not match"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bin = c.target.image();
    bin.replace(bin.size() - 4, 4, ".bin");
    EmuTarget t = c.target;
    ZEB_SKIP_WITHOUT(t);
    std::vector<uint8_t> image = read_all(bin);
    ASSERT_GT(image.size(), 4096u) << bin;
    c.damage(image);
    std::string path = write_temp(image, "damaged.bin");
    RecordingBoard board;
    std::string err;
    EXPECT_FALSE(chip::Machine::open(path, board, {}, err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(board.boots, 0);
    unlink(path.c_str());
  }
}

TEST(ChipBoot, FilesThatAreNoImageAreRefusedWithoutReadingThemWhole) {
  RecordingBoard board;
  std::string err;
  EXPECT_FALSE(chip::Machine::open("/dev/zero", board, {}, err));
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  ZEB_SKIP_WITHOUT(kUnicornRp2350);
  std::vector<uint8_t> elf = read_all(rp2350_image());
  elf.resize(30000);  // cut inside a segment
  std::string path = write_temp(elf, "cut.elf");
  EXPECT_FALSE(chip::Machine::open(path, board, {}, err));
  EXPECT_FALSE(err.empty());
  unlink(path.c_str());
}

// A VECTOR_TABLE item may name any address: one outside the image, or so near the top of the
// address space that the table's end wraps round, is refused before anything reads there.
TEST(ChipBoot, AVectorTableOutsideTheImageIsRefused) {
  const uint32_t tables[] = {0x0ffffffc, 0x0ffffffe, 0x101ffffc, 0xfffffffc};
  for (uint32_t table : tables) {
    for (const char *format : {"bin", "uf2"}) {
      SCOPED_TRACE(std::to_string(table) + " " + format);
      std::vector<uint8_t> file = tiny_flash(0, {kBranchSelf}, table);
      std::string err;
      if (std::string(format) == "uf2") {
        std::vector<uint8_t> uf2;
        ASSERT_TRUE(zebimg::write_uf2(zebimg::Chip::rp2350, file, &uf2, &err)) << err;
        file = uf2;
      }
      TinyImage image(file, std::string("table.") + format);
      RecordingBoard board;
      EXPECT_FALSE(chip::Machine::open(image.path, board, {}, err));
      EXPECT_NE(err.find("lies outside the image"), std::string::npos) << err;
      EXPECT_EQ(board.boots, 0);
    }
  }
}

// The deepest stack use: the SRAM pattern gone below the initial stack pointer, down to the limit
// the ELF declares, aligned to words inside SRAM; without a declared limit, to the lowest word
// written, and the summary says so.
TEST(ChipStack, MeasuredFromTheDeclaredLimitOrSaysWhatItMeasured) {
  constexpr uint32_t kSramEnd = 0x20082000;
  struct Case {
    const char *name;
    uint32_t stack_limit;  // __stack_limit in the ELF; 0: a .bin, with no symbols
    uint32_t literal;      // r0: where the code stores a word, before it pushes eight
    uint32_t used, size;
    const char *text;
  };
  const Case cases[] = {
      {"declared limit", 0x20081000, kSramEnd - 4, 32, 4096,
       "deepest stack use 32 of 4096 bytes (from the initial SP 0x20082000 down to __stack_limit "
       "0x20081000)"},
      // Rounded up to a word, the limit leaves no stack to measure, and nothing is read past SRAM.
      {"limit two bytes below the end of SRAM", 0x20081ffe, kSramEnd - 4, 0, 0, "of 0 bytes"},
      {"no limit, data low in SRAM", 0, 0x20000100, kSramEnd - 0x20000100, kSramEnd - 0x20000000,
       "declares no __stack_limit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> flash =
        tiny_flash(c.literal, {kMovsR1(1), kStrR1AtR0, kPushR0ToR7, kBranchSelf});
    zebimg::put_le32(flash.data(), kSramEnd);  // the initial stack pointer: the end of SRAM
    std::vector<uint8_t> file = flash;
    if (c.stack_limit) {
      imagetest::ElfLayout layout;
      layout.segments.push_back({zebimg::kFlashBase, zebimg::kFlashBase, flash});
      layout.more_symbols.push_back({"__stack_limit", c.stack_limit, 0, 0x10});
      file = imagetest::build_elf(layout);
    }
    TinyImage image(file, c.stack_limit ? "stack.elf" : "stack.bin");
    RecordingBoard board;
    std::string err;
    std::unique_ptr<chip::Machine> m = chip::Machine::open(image.path, board, {}, err);
    ASSERT_TRUE(m) << err;
    m->run_until(1e6);
    ASSERT_EQ(m->stopped(), "");
    chip::Stats s = m->stats();
    EXPECT_EQ(s.stack_used, c.used);
    EXPECT_EQ(s.stack_size, c.size);
    EXPECT_NE(chip::stack_text(s).find(c.text), std::string::npos) << chip::stack_text(s);
  }
}

}  // namespace
}  // namespace zebtest
