// Board image pairs built in memory for the zeb-image tests: a small Arm ELF with chosen segments
// and symbols, and flash images that boot on each chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zeb-image/bytes.h"
#include "tools/zeb-image/chip.h"

namespace imagetest {

using zebimg::Bytes;

struct SegmentLayout {
  uint32_t paddr, vaddr;
  Bytes data;
};

struct SymbolLayout {
  std::string name;
  uint32_t value, size;
  uint8_t info;  // binding << 4 | type
};

struct ElfLayout {
  std::vector<SegmentLayout> segments;
  std::vector<std::string> symbols;        // global functions, in this order
  std::vector<SymbolLayout> more_symbols;  // then these, as given
  bool with_sections = true;               // false: no section headers, so no symbol table
};

// An ET_EXEC ELF for Arm: header, program headers, segment data, then .strtab, .symtab and
// .shstrtab with their section headers.
Bytes build_elf(const ElfLayout &layout);

// A flash image that passes every check: on RP2040 a boot block with its CRC and the vector table
// after it; on RP2350 the vector table at the start and a minimal IMAGE_DEF after it. size bytes,
// the rest filled with a pattern.
Bytes good_image(zebimg::Chip chip, size_t size = 1000);

// The RP2350 IMAGE_DEF of good_image, as words: start marker, IMAGE_TYPE (executable, Arm secure,
// RP2350), last item of size 1, link 0, end marker.
std::vector<uint32_t> minimal_image_def();
constexpr size_t kImageDefOffset = 0x40;  // where good_image puts it

// The ELF of image: the last 16 bytes in a segment loaded from flash to SRAM, as .data is.
Bytes elf_of(const Bytes &image, const std::vector<std::string> &symbols = {"reset", "main"});

void put_words(Bytes *b, size_t offset, const std::vector<uint32_t> &words);

}  // namespace imagetest
