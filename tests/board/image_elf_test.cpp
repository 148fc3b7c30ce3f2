// zeb-image's ELF reader on a small ELF built here: segments, symbols, the flash contents they
// make, and refusal of truncated or inconsistent files.
#include <gtest/gtest.h>

#include <functional>

#include "tests/board/image_fixture.h"
#include "tools/zeb-image/elf.h"

namespace {

using namespace zebimg;
using imagetest::build_elf;
using imagetest::ElfLayout;

TEST(ImageElf, ReadsSegmentsSymbolsAndFlashContents) {
  const Bytes image = imagetest::good_image(Chip::rp2040, 600);
  Elf elf;
  std::string error;
  ASSERT_TRUE(read_elf(imagetest::elf_of(image, {"reset", "_ZN3sim5boardEv"}), &elf, &error))
      << error;
  EXPECT_EQ(elf.entry, 0x10000101u);
  ASSERT_EQ(elf.segments.size(), 2u);
  EXPECT_EQ(elf.segments[1].paddr, kFlashBase + 584);
  EXPECT_EQ(elf.segments[1].vaddr, kSramBase);
  EXPECT_EQ(elf.segments[1].data, Bytes(image.end() - 16, image.end()));
  ASSERT_TRUE(elf.has_symtab);
  ASSERT_EQ(elf.symbols.size(), 2u);
  EXPECT_EQ(elf.symbols[0].name, "reset");
  EXPECT_EQ(elf.symbols[1].name, "_ZN3sim5boardEv");

  FlashImage flash;
  ASSERT_TRUE(elf_flash_image(elf, &flash, &error)) << error;
  EXPECT_EQ(flash.bytes, image);  // .data's load image lands where the UF2 must put it
  const std::vector<std::pair<uint32_t, uint32_t>> ranges = {{kFlashBase, kFlashBase + 584},
                                                             {kFlashBase + 584, kFlashBase + 600}};
  EXPECT_EQ(flash.ranges, ranges);
}

TEST(ImageElf, EveryTruncationIsRefused) {
  const Bytes whole = imagetest::elf_of(imagetest::good_image(Chip::rp2350, 300));
  Elf elf;
  std::string error;
  ASSERT_TRUE(read_elf(whole, &elf, &error));
  for (size_t n = 0; n < whole.size(); n++) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(read_elf(Bytes(whole.begin(), whole.begin() + n), &elf, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ImageElf, InconsistentFilesAreRefused) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> damage;
    const char *expected;
  };
  // Offsets in the fixture's ELF: header fields at their ELF32 places, the two program headers
  // from 52, the section headers (null, .strtab, .symtab, .shstrtab) at the offset in the header.
  auto shdr = [](Bytes &f, int section) { return &f[le32(&f[32]) + 40 * section]; };
  const Case cases[] = {
      {"magic", [](Bytes &f) { f[1] = 'e'; }, "no ELF magic"},
      {"64-bit", [](Bytes &f) { f[4] = 2; }, "not a 32-bit ELF"},
      {"big-endian", [](Bytes &f) { f[5] = 2; }, "not little-endian"},
      {"relocatable", [](Bytes &f) { f[16] = 1; }, "not an executable"},
      {"x86", [](Bytes &f) { f[18] = 3; }, "not for Arm"},
      {"small program headers", [](Bytes &f) { f[42] = 16; }, "program header size 16"},
      {"program headers off the end", [](Bytes &f) { put_le32(&f[28], 0xfffffff0); },
       "program headers at offset 0xfffffff0 run past"},
      {"segment off the end", [](Bytes &f) { put_le32(&f[52 + 32 + 16], 0x10000); },
       "segment 1 (offset"},
      {"file size above memory size", [](Bytes &f) { put_le32(&f[52 + 20], 4); },
       "more bytes in the file than in memory"},
      {"section headers off the end", [](Bytes &f) { f[48] = 200; }, "section headers at offset"},
      {"symbol table linked to itself", [&](Bytes &f) { put_le32(shdr(f, 2) + 24, 2); },
       "links to section 2, not a string table"},
      {"symbol entries too small", [&](Bytes &f) { put_le32(shdr(f, 2) + 36, 8); },
       "entries of 8 bytes"},
      // An entry's offset would wrap round 32 bits back into the file.
      {"symbol entries larger than the table",
       [&](Bytes &f) { put_le32(shdr(f, 2) + 36, 0xfffffff8); }, "entries of 4294967288 bytes"},
      {"symbol name outside the strings",
       [&](Bytes &f) { put_le32(&f[le32(shdr(f, 2) + 16) + 16], 0x7fff); },
       "symbol 1 has its name outside the string table"},
      {"string table without its end",
       [&](Bytes &f) { put_le32(shdr(f, 1) + 20, le32(shdr(f, 1) + 20) - 1); },
       "outside the string table"},
  };
  const Bytes good = imagetest::elf_of(imagetest::good_image(Chip::rp2040, 300), {"reset", "main"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = good;
    c.damage(f);
    Elf elf;
    std::string error;
    EXPECT_FALSE(read_elf(f, &elf, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// Every symbol keeps its name (and a local one its source file's): a table whose names would add
// up past the reader's bound, or one with more symbols than any board image, is refused with the
// bound, not copied into memory without end.
TEST(ImageElf, SymbolTablesPastTheReadersBoundsAreRefused) {
  struct Case {
    const char *name;
    std::function<Bytes()> build;
    const char *expected;
  };
  auto symtab_at = [](const Bytes &f) { return le32(&f[le32(&f[32]) + 40 * 2 + 16]); };
  const Case cases[] = {
      {"4000 symbols naming one 1 MiB string",
       [&] {
         ElfLayout layout;
         layout.symbols.assign(4000, "s");
         layout.symbols[0] = std::string(1 << 20, 'x');
         Bytes f = build_elf(layout);
         for (size_t i = 1; i <= 4000; i++) put_le32(&f[symtab_at(f) + 16 * i], 1);
         return f;
       },
       "the symbol names (with each local symbol's source file) come to more than 16 MiB"},
      {"300 local symbols of a source file with a 64 KiB name",
       [] {
         ElfLayout layout;
         layout.more_symbols.push_back({std::string(64 << 10, 'f'), 0, 0, 0x04});
         for (int i = 0; i < 300; i++) layout.more_symbols.push_back({"l", 0x10000101, 2, 0x02});
         return build_elf(layout);
       },
       "come to more than 16 MiB"},
      {"262145 symbols",
       [] {
         ElfLayout layout;
         layout.symbols.assign(262145, "s");
         return build_elf(layout);
       },
       "holds more than 262144 symbols"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Elf elf;
    std::string error;
    EXPECT_FALSE(read_elf(c.build(), &elf, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(ImageElf, FlashContentsMustFitTheImageRegion) {
  struct Case {
    const char *name;
    std::vector<imagetest::SegmentLayout> segments;
    const char *expected;
  };
  const Case cases[] = {
      {"past the calibration store's start",
       {{kImageLimit - 8, kImageLimit - 8, Bytes(16, 1)}},
       "runs past the image region's end 0x101fd000"},
      {"overlapping",
       {{kFlashBase, kFlashBase, Bytes(64, 1)}, {kFlashBase + 32, kSramBase, Bytes(8, 2)}},
       "segment 1 at 0x10000020 overlaps"},
      {"nothing in flash", {{kSramBase, kSramBase, Bytes(64, 1)}}, "no loadable segment in flash"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ElfLayout layout;
    layout.segments = c.segments;
    Elf elf;
    FlashImage flash;
    std::string error;
    ASSERT_TRUE(read_elf(build_elf(layout), &elf, &error)) << error;
    EXPECT_FALSE(elf_flash_image(elf, &flash, &error));
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

}  // namespace
