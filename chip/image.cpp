// Board images as the boot ROMs take them. RP2350 (datasheet 5.9): a block loop in the first 4 KiB
// holding an IMAGE_DEF for an Arm Secure executable on RP2350, launched from its vector table.
// RP2040 (datasheet 2.8.1): a 256-byte boot2 whose last word is the CRC-32 of the first 252.
#include "image.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"
#include "tools/zeb-image/crc32.h"
#include "tools/zeb-image/elf.h"
#include "tools/zeb-image/image_def.h"
#include "tools/zeb-image/uf2.h"

namespace chip {

namespace {

// Far beyond any image for a 16 MiB flash, in ELF, UF2 or .bin form.
constexpr off_t kMaxFile = 64 << 20;
constexpr uint32_t kElfMagic = 0x464c457f;
constexpr uint32_t kRp2040Vectors = 0x100;
constexpr uint8_t kSttFunc = 2;  // ELF symbol type of a function

bool read_bounded(const std::string &path, zebimg::Bytes &data, std::string &err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    err = path + ": not a regular file";
    return false;
  }
  if (st.st_size > kMaxFile) {
    close(fd);
    err = path + ": " + std::to_string(st.st_size) + " bytes, too large for a board image";
    return false;
  }
  data.resize((size_t)st.st_size);
  size_t got = 0;
  while (got < data.size()) {
    ssize_t r = read(fd, data.data() + got, data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  if (got != data.size()) {
    err = path + ": short read";
    return false;
  }
  return true;
}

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
  uint32_t off = at - kXipBase;
  if (off + 8 > im.flash.size()) {
    err = "the vector table at " + hex(at) + " lies outside the image";
    return false;
  }
  uint32_t sp = zebimg::le32(&im.flash[off]), pc = zebimg::le32(&im.flash[off + 4]);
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

}  // namespace

bool load_image(const std::string &path, BootImage &im, std::string &err) {
  zebimg::Bytes file, flash;
  if (!read_bounded(path, file, err)) return false;
  std::string why;
  if (file.size() >= 52 && zebimg::le32(file.data()) == kElfMagic) {
    zebimg::Elf elf;
    zebimg::FlashImage fi;
    if (!zebimg::read_elf(file, &elf, &why) || !zebimg::elf_flash_image(elf, &fi, &why)) {
      err = path + ": " + why;
      return false;
    }
    flash = fi.bytes;
    im.entry = elf.entry & ~1u;
    for (const zebimg::ElfSymbol &s : elf.symbols) {
      if (s.type == kSttFunc) im.functions.push_back({plain_name(s.name), s.value & ~1u});
      if (s.name == "__stack_limit") im.stack_floor = s.value;
      // The board backend's timed wait, busy_wait_until(uint64_t), plain or C++-mangled.
      if (s.name == "busy_wait_until" || s.name == "_Z15busy_wait_untily")
        im.wait_function = s.value & ~1u;
    }
    im.kind = guess_kind(flash);
  } else if (file.size() >= zebimg::kUf2BlockSize &&
             zebimg::le32(file.data()) == zebimg::kUf2MagicStart0) {
    bool rp2040 = false;
    for (const zebimg::Uf2Block &b : zebimg::split_uf2(file))
      if (b.family == zebimg::kFamilyRp2040) rp2040 = true;
    im.kind = rp2040 ? Kind::rp2040 : Kind::rp2350;
    zebimg::Uf2Check u =
        zebimg::check_uf2(rp2040 ? zebimg::Chip::rp2040 : zebimg::Chip::rp2350, file);
    if (!u.problems.empty()) {
      err = path + ": " + u.problems.front();
      return false;
    }
    flash = u.image;
  } else if (ends_with(path, ".bin")) {
    flash = file;
    im.kind = guess_kind(flash);
  } else {
    err = path + ": neither an ELF, a UF2 nor a .bin file";
    return false;
  }
  if (flash.empty() || flash.size() > kFlashSize) {
    err = path + ": the image does not fit the flash";
    return false;
  }
  if (im.kind == Kind::rp2350) {
    zebimg::ImageDefCheck d = zebimg::check_image_def(flash);
    if (!d.ok) {
      err = path + ": the RP2350 boot ROM would not start this image: " + d.message;
      return false;
    }
    im.vector_table = d.has_vector_table ? d.vector_table : kXipBase;
  } else {
    uint32_t stored;
    if (!zebimg::boot2_stored_crc(flash, &stored) ||
        zebimg::boot2_crc32(flash.data(), zebimg::kBoot2CrcOffset) != stored) {
      err = path + ": the RP2040 boot ROM would not start this image: boot2's CRC does not match";
      return false;
    }
    im.vector_table = kXipBase + kRp2040Vectors;
  }
  im.flash.assign(kFlashSize, 0xff);
  std::copy(flash.begin(), flash.end(), im.flash.begin());
  if (!check_vectors(im, im.vector_table, why)) {
    err = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace chip
