// Board images as the boot ROMs take them. RP2350 (datasheet 5.9): a block loop in the first 4 KiB
// holding an IMAGE_DEF for an Arm Secure executable on RP2350, launched from its vector table.
// RP2040 (datasheet 2.8.1): a 256-byte boot2 whose last word is the CRC-32 of the first 252.
#include "image.h"

#include <string.h>

#include "text.h"
#include "tools/zeb-image/crc32.h"
#include "tools/zeb-image/elf.h"
#include "tools/zeb-image/file_io.h"
#include "tools/zeb-image/image_def.h"
#include "tools/zeb-image/uf2.h"

namespace chip {

namespace {

constexpr uint32_t kElfMagic = 0x464c457f;
constexpr uint32_t kRp2040Vectors = 0x100;
constexpr uint8_t kSttFunc = 2;  // ELF symbol type of a function

bool ends_with(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// A chip's image by its content: an RP2350 image has a block marker in its first 4 KiB.
Kind guess_kind(const zebimg::Bytes &flash) {
  for (size_t i = 0; i + 4 <= flash.size() && i < zebimg::kBlockSearchWindow; i += 4)
    if (zebimg::le32(&flash[i]) == zebimg::kBlockMarkerStart) return Kind::rp2350;
  return Kind::rp2040;
}

// What the ROM checks before it jumps: a stack in SRAM and a Thumb entry in flash.
bool check_vectors(const BootImage &im, uint32_t at, std::string &err) {
  if (at < kXipBase || !zebimg::in_bounds(at - kXipBase, 8, im.flash.size())) {
    err = "the vector table at " + hex(at) + " lies outside the image";
    return false;
  }
  const uint8_t *table = &im.flash[at - kXipBase];
  uint32_t sp = zebimg::le32(table), pc = zebimg::le32(table + 4);
  uint32_t sram_end = kSramBase + (im.kind == Kind::rp2040 ? 0x42000 : 0x82000);
  if (sp <= kSramBase || sp > sram_end) {
    err = "the initial stack pointer " + hex(sp) + " is not in SRAM";
    return false;
  }
  if (!(pc & 1) || pc < kXipBase || pc >= kXipBase + kFlashSize) {
    err = "the reset vector " + hex(pc) + " is not Thumb code in flash";
    return false;
  }
  return true;
}

// The flash contents and symbols of an ELF image.
bool from_elf(const zebimg::Bytes &file, BootImage &im, zebimg::Bytes &flash, std::string &why) {
  zebimg::Elf elf;
  zebimg::FlashImage fi;
  if (!zebimg::read_elf(file, &elf, &why) || !zebimg::elf_flash_image(elf, &fi, &why)) return false;
  flash = std::move(fi.bytes);
  im.entry = elf.entry & ~1u;
  for (const zebimg::ElfSymbol &s : elf.symbols) {
    if (s.type == kSttFunc) im.functions.push_back({plain_name(s.name), s.value & ~1u});
    if (s.name == "__stack_limit") im.stack_floor = s.value;
    // The board backend's timed wait, busy_wait_until(uint64_t), plain or C++-mangled.
    if (s.name == "busy_wait_until" || s.name == "_Z15busy_wait_untily")
      im.wait_function = s.value & ~1u;
  }
  im.kind = guess_kind(flash);
  return true;
}

// The flash contents of a UF2 file, for the chip whose family its blocks name.
bool from_uf2(const zebimg::Bytes &file, BootImage &im, zebimg::Bytes &flash, std::string &why) {
  bool rp2040 = false;
  for (const zebimg::Uf2Block &b : zebimg::split_uf2(file))
    if (b.family == zebimg::kFamilyRp2040) rp2040 = true;
  im.kind = rp2040 ? Kind::rp2040 : Kind::rp2350;
  zebimg::Uf2Check u =
      zebimg::check_uf2(rp2040 ? zebimg::Chip::rp2040 : zebimg::Chip::rp2350, file);
  if (!u.problems.empty()) {
    why = u.problems.front();
    return false;
  }
  flash = std::move(u.image);
  return true;
}

// What the chip's boot ROM checks before it starts the image, and where it starts it from.
bool boot_checks(const zebimg::Bytes &flash, BootImage &im, std::string &why) {
  if (flash.empty() || flash.size() > kFlashSize) {
    why = "the image does not fit the flash";
    return false;
  }
  if (im.kind == Kind::rp2350) {
    zebimg::ImageDefCheck d = zebimg::check_image_def(flash);
    if (!d.ok) {
      why = "the RP2350 boot ROM would not start this image: " + d.message;
      return false;
    }
    im.vector_table = d.has_vector_table ? d.vector_table : kXipBase;
  } else {
    uint32_t stored;
    if (!zebimg::boot2_stored_crc(flash, &stored) ||
        zebimg::boot2_crc32(flash.data(), zebimg::kBoot2CrcOffset) != stored) {
      why = "the RP2040 boot ROM would not start this image: boot2's CRC does not match";
      return false;
    }
    im.vector_table = kXipBase + kRp2040Vectors;
  }
  im.flash.assign(kFlashSize, 0xff);
  std::copy(flash.begin(), flash.end(), im.flash.begin());
  return check_vectors(im, im.vector_table, why);
}

}  // namespace

bool read_image(const zebimg::Bytes &file, const std::string &path, BootImage &im,
                std::string &err) {
  zebimg::Bytes flash;
  std::string why;
  bool read;
  if (file.size() >= 52 && zebimg::le32(file.data()) == kElfMagic) {
    read = from_elf(file, im, flash, why);
  } else if (file.size() >= zebimg::kUf2BlockSize &&
             zebimg::le32(file.data()) == zebimg::kUf2MagicStart0) {
    read = from_uf2(file, im, flash, why);
  } else if (ends_with(path, ".bin")) {
    flash = file;
    im.kind = guess_kind(flash);
    read = true;
  } else {
    why = "neither an ELF, a UF2 nor a .bin file";
    read = false;
  }
  if (read && boot_checks(flash, im, why)) return true;
  err = path + ": " + why;
  return false;
}

bool load_image(const std::string &path, BootImage &im, std::string &err) {
  zebimg::Bytes file;
  return zebimg::read_file(path, &file, &err) && read_image(file, path, im, err);
}

}  // namespace chip
