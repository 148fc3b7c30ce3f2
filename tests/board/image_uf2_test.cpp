// zeb-image's UF2 files: what the writer makes passes the checker and carries the image; every
// kind of damage is caught with a message naming the block.
#include <gtest/gtest.h>

#include <functional>

#include "tests/board/image_fixture.h"
#include "tools/zeb-image/uf2.h"

namespace {

using namespace zebimg;
using imagetest::good_image;

Bytes uf2_of(Chip chip, const Bytes &image) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(write_uf2(chip, image, &out, &error)) << error;
  return out;
}

uint8_t *block(Bytes &uf2, size_t n) { return &uf2[n * kUf2BlockSize]; }

TEST(ImageUf2, WrittenFilesPassTheCheckAndCarryTheImage) {
  for (Chip chip : {Chip::rp2040, Chip::rp2350})
    for (size_t size : {1, 256, 257, 1000}) {
      SCOPED_TRACE(std::string(chip_name(chip)) + ", " + std::to_string(size) + " bytes");
      const Bytes image = good_image(chip, std::max<size_t>(size, 300));
      const Bytes bin(image.begin(), image.begin() + size);
      const Bytes uf2 = uf2_of(chip, bin);
      const size_t blocks = (size + 255) / 256;
      ASSERT_EQ(uf2.size(), kUf2BlockSize * (blocks + (chip == Chip::rp2350)));

      const Uf2Check check = check_uf2(chip, uf2);
      EXPECT_TRUE(check.problems.empty()) << check.problems[0];
      EXPECT_EQ(check.image_blocks, blocks);
      EXPECT_EQ(check.erratum_block, chip == Chip::rp2350);
      Bytes padded = bin;
      padded.resize(blocks * 256, 0);
      EXPECT_EQ(check.image, padded);

      if (chip == Chip::rp2350) {  // the erratum block comes first, numbered 0 of 2
        const Uf2Block first = split_uf2(uf2)[0];
        EXPECT_EQ(first.family, kFamilyAbsolute);
        EXPECT_EQ(first.address, 0x10FFFF00u);
        EXPECT_EQ(first.number, 0u);
        EXPECT_EQ(first.total, 2u);
        EXPECT_EQ(first.flags, 0x2000u | 0x8000u);  // family ID and extension tags present
        EXPECT_EQ(Bytes(first.payload, first.payload + 256), Bytes(256, 0xEF));
        EXPECT_EQ(le32(first.payload + 256), 0x9957e304u);  // the RP2 ignore-block tag
        EXPECT_EQ(le32(first.payload + 260), 0u);           // the end of the tag list
      }
    }
}

TEST(ImageUf2, WriterRefusesImagesThatDoNotFit) {
  Bytes out;
  std::string error;
  EXPECT_FALSE(write_uf2(Chip::rp2040, Bytes(), &out, &error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
  EXPECT_TRUE(write_uf2(Chip::rp2040, Bytes(kImageLimit - kFlashBase, 1), &out, &error));
  EXPECT_FALSE(write_uf2(Chip::rp2350, Bytes(kImageLimit - kFlashBase + 1, 1), &out, &error));
  EXPECT_NE(error.find("0x101fd000"), std::string::npos) << error;
}

struct Damage {
  const char *name;
  Chip chip;
  // On a file of four image blocks, blocks counted from its start (on rp2350, the erratum block
  // is block 0).
  std::function<void(Bytes &)> damage;
  const char *expected;  // in one of the problems
};

void set32(Bytes &uf2, size_t n, size_t field, uint32_t v) { put_le32(block(uf2, n) + field, v); }

const Damage kDamages[] = {
    {"bad start magic", Chip::rp2040, [](Bytes &f) { set32(f, 1, 0, 0x0A324656); },
     "offset 0x200 (number 1): bad start magic"},
    {"bad second magic", Chip::rp2040, [](Bytes &f) { set32(f, 2, 4, 0); }, "bad start magic"},
    {"bad end magic", Chip::rp2040, [](Bytes &f) { set32(f, 3, 508, 0); },
     "offset 0x600 (number 3): bad end magic"},
    {"flags", Chip::rp2040, [](Bytes &f) { set32(f, 0, 8, 0x2001); }, "flags 0x00002001"},
    {"payload size", Chip::rp2040, [](Bytes &f) { set32(f, 2, 16, 476); }, "payload size 476"},
    {"wrong family", Chip::rp2040, [](Bytes &f) { set32(f, 2, 28, kFamilyRp2350ArmS); },
     "family rp2350-arm-s (0xe48bff59) is not rp2040"},
    {"family of the other chip", Chip::rp2350, [](Bytes &f) { set32(f, 2, 28, kFamilyRp2040); },
     "offset 0x400 (number 1): family rp2040 (0xe48bff56) is not rp2350-arm-s"},
    {"gap", Chip::rp2040, [](Bytes &f) { f.erase(f.begin() + 1024, f.begin() + 1536); },
     "gap, nothing for 0x10000200..0x10000300"},
    {"address outside flash", Chip::rp2040, [](Bytes &f) { set32(f, 3, 12, kImageLimit); },
     "address 0x101fd000 outside the image region"},
    {"address below flash", Chip::rp2040, [](Bytes &f) { set32(f, 0, 12, 0x20000000); },
     "outside the image region"},
    {"unaligned address", Chip::rp2040, [](Bytes &f) { set32(f, 3, 12, 0x10000304); },
     "not 256-aligned"},
    {"wrong total everywhere", Chip::rp2040,
     [](Bytes &f) {
       for (size_t n = 0; n < 4; n++) set32(f, n, 24, 5);
     },
     "total 5 but the file holds 4"},
    {"wrong total in one block", Chip::rp2040, [](Bytes &f) { set32(f, 2, 24, 3); },
     "total 3 differs from the first block's 4"},
    {"duplicate block", Chip::rp2040,
     [](Bytes &f) { std::copy(block(f, 1), block(f, 2), block(f, 2)); },
     "offset 0x400 (number 1): duplicate block number, first at offset 0x200"},
    {"block numbers swapped", Chip::rp2040,
     [](Bytes &f) {
       set32(f, 1, 20, 2);
       set32(f, 2, 20, 1);
     },
     "block number out of order, expected 1"},
    {"partial block", Chip::rp2040, [](Bytes &f) { f.resize(f.size() + 100); },
     "a partial block at offset 0x800"},
    {"empty file", Chip::rp2040, [](Bytes &f) { f.clear(); }, "the file is empty"},
    {"erratum block missing", Chip::rp2350, [](Bytes &f) { f.erase(f.begin(), f.begin() + 512); },
     "RP2350-E10"},
    {"erratum block last", Chip::rp2350,
     [](Bytes &f) { std::rotate(f.begin(), f.begin() + 512, f.end()); },
     "absolute-family block not first"},
    {"erratum block elsewhere", Chip::rp2350, [](Bytes &f) { set32(f, 0, 12, 0x10FFFE00); },
     "the RP2350-E10 block is at 0x10ffff00 number 0 of 2"},
    {"erratum block erased (0xFF)", Chip::rp2350,
     [](Bytes &f) { std::fill(f.begin() + 32, f.begin() + 32 + 256, 0xFF); },
     "payload byte 0 is not 0xef"},
    {"erratum block without its tag flag", Chip::rp2350, [](Bytes &f) { set32(f, 0, 8, 0x2000); },
     "expected family ID and extension tags present 0x0000a000"},
    {"erratum block without its tag", Chip::rp2350, [](Bytes &f) { set32(f, 0, 32 + 256, 0); },
     "no ignore-block tag"},
};

TEST(ImageUf2, DamagedFilesAreCaught) {
  for (const Damage &d : kDamages) {
    SCOPED_TRACE(d.name);
    Bytes uf2 = uf2_of(d.chip, good_image(d.chip, 1024));
    d.damage(uf2);
    const Uf2Check check = check_uf2(d.chip, uf2);
    std::string all;
    for (const std::string &p : check.problems) all += p + "\n";
    EXPECT_NE(all.find(d.expected), std::string::npos) << all;
  }
}

TEST(ImageUf2, InfoListsFamiliesAndRanges) {
  Bytes uf2 = uf2_of(Chip::rp2350, good_image(Chip::rp2350, 1024));
  uf2.erase(uf2.begin() + 3 * 512, uf2.begin() + 4 * 512);  // image block 2: a hole
  const std::vector<std::string> expected = {
      "4 blocks",
      "family absolute (0xe48bff57): 1 blocks, total 2, 0x10ffff00..0x11000000",
      "family rp2350-arm-s (0xe48bff59): 3 blocks, total 4, 0x10000000..0x10000200, "
      "0x10000300..0x10000400",
  };
  EXPECT_EQ(uf2_info(uf2), expected);
}

}  // namespace
