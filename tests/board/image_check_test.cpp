// zeb-image's whole check of an ELF and UF2 pair: the boot block CRC, good pairs for both chips,
// one fault per check caught on its own line, host-only symbols, and damaged input never crashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/board/image_fixture.h"
#include "tools/zeb-image/check.h"
#include "tools/zeb-image/crc32.h"
#include "tools/zeb-image/uf2.h"

namespace {

using namespace zebimg;
using imagetest::elf_of;
using imagetest::good_image;

TEST(ImageCheck, Boot2CrcIsCrc32Mpeg2) {
  const char *check = "123456789";
  EXPECT_EQ(boot2_crc32(reinterpret_cast<const uint8_t *>(check), strlen(check)), 0x0376E6E7u);
  EXPECT_EQ(boot2_crc32(nullptr, 0), 0xFFFFFFFFu);
  // With no final inversion, a message followed by its own CRC (most significant byte first)
  // leaves a remainder of zero.
  uint8_t message[12] = {'z', 'e', 'b', 0x00, 0xff, 0x80, 0x01, 0x7f};
  const uint32_t crc8 = boot2_crc32(message, 8);
  for (int i = 0; i < 4; i++) message[8 + i] = uint8_t(crc8 >> (24 - 8 * i));
  EXPECT_EQ(boot2_crc32(message, 12), 0u);

  Bytes image(300, 0xA5);
  ASSERT_TRUE(patch_boot2_crc(image));
  const uint32_t crc = boot2_crc32(image.data(), 252);
  EXPECT_EQ(image[252], uint8_t(crc));  // stored little-endian
  EXPECT_EQ(image[255], uint8_t(crc >> 24));
  EXPECT_EQ(image[256], 0xA5);
  Bytes short_image(255);
  EXPECT_FALSE(patch_boot2_crc(short_image));
}

Bytes uf2_of(Chip chip, const Bytes &image) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(write_uf2(chip, image, &out, &error)) << error;
  return out;
}

std::string failures(const std::vector<CheckLine> &lines) {
  std::string all;
  for (const CheckLine &l : lines)
    if (!l.ok) all += l.text + "\n";
  return all;
}

TEST(ImageCheck, GoodPairsPassEveryCheck) {
  for (Chip chip : {Chip::rp2040, Chip::rp2350}) {
    SCOPED_TRACE(chip_name(chip));
    const Bytes image = good_image(chip);
    const std::vector<CheckLine> lines =
        check_board_image(chip, elf_of(image), uf2_of(chip, image));
    EXPECT_EQ(failures(lines), "");
    std::vector<std::string> names;
    for (const CheckLine &l : lines) names.push_back(l.text.substr(0, l.text.find(':')));
    const std::vector<std::string> expected = {
        "uf2",     "elf",    "payload", chip == Chip::rp2040 ? "boot2" : "image_def",
        "vectors", "symbols"};
    EXPECT_EQ(names, expected);
  }
}

struct Fault {
  const char *name;
  Chip chip;
  std::function<void(Bytes &image)> before;           // on the image, before ELF and UF2
  std::function<void(Bytes &elf, Bytes &uf2)> after;  // on the pair
  const char *expected;                               // the one failing line holds this
};

void word(Bytes &image, size_t offset, uint32_t v) { put_le32(&image[offset], v); }

const Fault kFaults[] = {
    {"boot block changed after its CRC", Chip::rp2040, [](Bytes &i) { i[10] ^= 1; }, nullptr,
     "boot2: CRC"},
    {"stack above RP2040 SRAM", Chip::rp2040, [](Bytes &i) { word(i, 0x100, kSramEndRp2350); },
     nullptr, "initial stack pointer 0x20082000 not in SRAM"},
    {"stack at SRAM's start", Chip::rp2350, [](Bytes &i) { word(i, 0, kSramBase); }, nullptr,
     "initial stack pointer 0x20000000"},
    {"reset vector without the Thumb bit", Chip::rp2350, [](Bytes &i) { word(i, 4, 0x10000100); },
     nullptr, "lacks the Thumb bit"},
    {"reset vector past the image", Chip::rp2040, [](Bytes &i) { word(i, 0x104, 0x10001001); },
     nullptr, "reset vector 0x10001001 outside the image"},
    {"IMAGE_DEF end marker", Chip::rp2350,
     [](Bytes &i) { word(i, imagetest::kImageDefOffset + 16, 0); }, nullptr,
     "image_def: block at offset 0x40: end marker"},
    {"UF2 from another image", Chip::rp2040, nullptr,
     [](Bytes &, Bytes &u) { u[2 * kUf2BlockSize + kUf2DataOffset + 5] ^= 0x80; },
     "payload: the UF2 differs from the ELF at 0x10000205"},
    {"UF2 longer than the ELF", Chip::rp2350, nullptr,
     [](Bytes &, Bytes &u) { u = uf2_of(Chip::rp2350, Bytes(good_image(Chip::rp2350, 1300))); },
     "past the ELF's flash contents"},
    {"UF2 shorter than the ELF", Chip::rp2040, nullptr,
     [](Bytes &, Bytes &u) { u = uf2_of(Chip::rp2040, Bytes(good_image(Chip::rp2040, 700))); },
     "payload: the UF2 ends at 0x10000300"},
    {"host-only symbol", Chip::rp2350, nullptr,
     [](Bytes &e, Bytes &) {
       e = elf_of(good_image(Chip::rp2350), {"main", "_ZN3sim5boardEv", "main2"});
     },
     "symbols: 1 host-only: _ZN3sim5boardEv"},
    // Bytes of the image reach the terminal escaped.
    {"host-only symbol with control characters", Chip::rp2040, nullptr,
     [](Bytes &e, Bytes &) {
       e = elf_of(good_image(Chip::rp2040), {"main", "_ZN3sim\x1b[2J\x07"});
     },
     "symbols: 1 host-only: _ZN3sim\\x1b[2J\\x07"},
    {"stripped ELF", Chip::rp2040, nullptr,
     [](Bytes &e, Bytes &) {
       imagetest::ElfLayout layout;
       layout.segments.push_back({kFlashBase, kFlashBase, good_image(Chip::rp2040)});
       layout.with_sections = false;
       e = imagetest::build_elf(layout);
     },
     "symbols: the ELF has no symbol table"},
};

TEST(ImageCheck, EachFaultFailsItsOwnLine) {
  for (const Fault &f : kFaults) {
    SCOPED_TRACE(f.name);
    Bytes image = good_image(f.chip);
    if (f.before) f.before(image);
    Bytes elf = elf_of(image), uf2 = uf2_of(f.chip, image);
    if (f.after) f.after(elf, uf2);
    const std::string failed = failures(check_board_image(f.chip, elf, uf2));
    EXPECT_NE(failed.find(f.expected), std::string::npos) << failed;
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 1) << failed;
  }
}

TEST(ImageCheck, HostOnlySymbols) {
  const char *const host_only[] = {"_ZN3sim5boardEv",
                                   "_ZNK3sim5Board3nowEv",
                                   "_Z4stepRN3sim5BoardE",
                                   "_ZSt4cout",
                                   "_ZNSt6vectorIiSaIiEE9push_backERKi",
                                   "_ZNSo5flushEv",
                                   "_ZTVSt9exception",
                                   "fopen",
                                   "fwrite",
                                   "read",
                                   "write",
                                   "pthread_create"};
  const char *const board[] = {"_ZN5State4stepEv",
                               "_ZN9simulator3runEv",
                               "_write",
                               "_read_r",
                               "writes",
                               "printf_",
                               "_ZN6String6concatEPKc",
                               "simulate",
                               "__libc_init_array",
                               "_ZN6Stream4readEv"};
  for (const char *name : host_only) EXPECT_TRUE(host_only_symbol(name)) << name;
  for (const char *name : board) EXPECT_FALSE(host_only_symbol(name)) << name;
}

// Damaged input of every kind goes through every check without a crash (run under the sanitizer
// build to see out-of-bounds reads); a fixed generator keeps the run the same each time.
TEST(ImageCheck, DamagedInputNeverCrashes) {
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (Chip chip : {Chip::rp2040, Chip::rp2350}) {
    const Bytes image = good_image(chip, 700);
    const Bytes elf = elf_of(image), uf2 = uf2_of(chip, image);
    for (int round = 0; round < 500; round++) {
      Bytes e = elf, u = uf2;
      for (int n = next() % 4 + 1; n > 0; n--) {
        e[next() % e.size()] = uint8_t(next() >> 16);
        u[next() % u.size()] = uint8_t(next() >> 16);
      }
      if (round % 5 == 0) e.resize(next() % e.size());
      check_board_image(chip, e, u);
    }
  }
}

}  // namespace
