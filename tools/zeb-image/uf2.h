// UF2 files for the RP2040 and RP2350 boot ROMs: writing a flash image as UF2, checking a UF2 file
// block by block, and summing one up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "chip.h"

namespace zebimg {

// The block layout of the UF2 format description: 32-byte header of eight words, 476 bytes of data
// of which the boot ROMs take 256, and a closing magic word.
constexpr size_t kUf2BlockSize = 512;
constexpr size_t kUf2PayloadSize = 256;
constexpr size_t kUf2DataOffset = 32;
constexpr size_t kUf2EndMagicOffset = 508;
constexpr uint32_t kUf2MagicStart0 = 0x0A324655;  // "UF2\n"
constexpr uint32_t kUf2MagicStart1 = 0x9E5D5157;
constexpr uint32_t kUf2MagicEnd = 0x0AB16F30;
constexpr uint32_t kUf2FlagFamilyIdPresent = 0x00002000;
// Extension tags follow the payload, word-aligned: each a word of its size in bytes (low byte,
// the word included) and a 24-bit type, the list closed by a zero word.
constexpr uint32_t kUf2FlagExtensionTags = 0x00008000;
// The RP2 boot ROMs' "ignore this block" tag: size 4, no data.
constexpr uint32_t kUf2TagRp2IgnoreBlock = 0x9957e304;

// The block that works around RP2350-E10 (see uf2.cpp): family "absolute", aimed at the last page
// of a 16 MiB flash, numbered 0 of 2 although it is alone.
constexpr uint32_t kErratumBlockAddress = 0x10FFFF00;
constexpr uint32_t kErratumBlockTotal = 2;
// Its form as the vendor's loader tool recognises it: a payload of 0xEF bytes, the extension-tag
// flag beside the family's, and the ignore-block tag.
constexpr uint8_t kErratumBlockFill = 0xEF;
constexpr uint32_t kErratumBlockFlags = kUf2FlagFamilyIdPresent | kUf2FlagExtensionTags;

// One 512-byte block's header words, as read.
struct Uf2Block {
  size_t offset = 0;  // in the file
  uint32_t magic0 = 0, magic1 = 0, flags = 0, address = 0, payload_size = 0, number = 0, total = 0,
           family = 0, magic_end = 0;
  const uint8_t *payload = nullptr;  // kUf2PayloadSize bytes inside the file's buffer
  bool magics_ok() const {
    return magic0 == kUf2MagicStart0 && magic1 == kUf2MagicStart1 && magic_end == kUf2MagicEnd;
  }
};

// The whole 512-byte blocks of a file, in order (a partial block at the end is left out).
std::vector<Uf2Block> split_uf2(const Bytes &file);

// The UF2 file that flashes image (as loaded at kFlashBase) on chip. False, with error set, when
// the image is empty or does not fit below kImageLimit.
bool write_uf2(Chip chip, const Bytes &image, Bytes *out, std::string *error);

// What checking a UF2 file found: problems (each naming the block and its offset) and the flash
// contents its image blocks write, from kFlashBase.
struct Uf2Check {
  std::vector<std::string> problems;
  Bytes image;
  size_t image_blocks = 0;
  bool erratum_block = false;
};

// Checks every block of file against what the chip's boot ROM needs and this project's layout:
// magics, flags, payload size, family, address in the image region and aligned, the blocks
// contiguous from kFlashBase, numbered 0..n-1 with the same total n, and on RP2350 the erratum
// block first.
Uf2Check check_uf2(Chip chip, const Bytes &file);

// Lines for a person: block count, and per family its blocks, totals and address ranges.
std::vector<std::string> uf2_info(const Bytes &file);

}  // namespace zebimg
