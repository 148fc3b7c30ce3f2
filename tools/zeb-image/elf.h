// Reading the board images: 32-bit little-endian Arm ELF executables, their loadable segments and
// their symbol table, bounds-checked so that a damaged file is refused rather than trusted.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"

namespace zebimg {

struct ElfSegment {
  uint32_t type = 0, vaddr = 0, paddr = 0, memsz = 0, flags = 0;
  Bytes data;  // the p_filesz bytes from the file
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;    // STT_*
  bool local = false;  // STB_LOCAL
  std::string file;    // a local symbol's source file (the STT_FILE symbol before it), else empty
};

struct Elf {
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;  // every program header, in order
  bool has_symtab = false;
  std::vector<ElfSymbol> symbols;  // of the SHT_SYMTAB section, the null symbol left out
};

// Parses file; false, with error saying what is wrong and where, when it is not a well-formed
// 32-bit little-endian Arm executable.
bool read_elf(const Bytes &file, Elf *elf, std::string *error);

// The flash contents that the ELF's loadable segments put at physical addresses in XIP flash, from
// kFlashBase (bytes between segments are 0), and the [start, end) address ranges they cover. False
// when a flash segment lies outside the image region or two of them overlap.
struct FlashImage {
  Bytes bytes;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
bool elf_flash_image(const Elf &elf, FlashImage *image, std::string *error);

}  // namespace zebimg
