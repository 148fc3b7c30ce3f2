// The ELF reader: only what the image checks need, every offset and count checked against the file.
#include "elf.h"

#include <algorithm>
#include <cstring>

#include "chip.h"
#include "text.h"

namespace zebimg {

namespace {

// ELF header fields and values (the System V ABI's ELF format and its Arm supplement).
constexpr size_t kEhdrSize = 52;
constexpr size_t kPhdrSize = 32;
constexpr size_t kShdrSize = 40;
constexpr size_t kSymSize = 16;
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kDataLittle = 1;
constexpr uint16_t kTypeExec = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint32_t kPtLoad = 1;
constexpr uint8_t kStbLocal = 0;
constexpr uint8_t kSttFile = 4;
constexpr uint32_t kFlashWindowEnd = 0x11000000;  // 16 MiB of XIP address space
// Far more than a board image has (a few thousand symbols, names of some tens of bytes). Each
// symbol keeps its name, and a local one its source file's: a table past these is refused rather
// than copied into memory without end (many symbols naming one long string).
constexpr size_t kMaxSymbols = size_t(1) << 18;
constexpr size_t kMaxSymbolText = size_t(16) << 20;

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

}  // namespace

bool read_elf(const Bytes &file, Elf *elf, std::string *error) {
  *elf = Elf();
  if (file.size() < kEhdrSize)
    return fail(error, "shorter than an ELF header (" + std::to_string(file.size()) + " bytes)");
  const uint8_t *h = file.data();
  if (memcmp(h,
             "\x7f"
             "ELF",
             4) != 0)
    return fail(error, "no ELF magic at offset 0");
  if (h[4] != kClass32) return fail(error, "not a 32-bit ELF (class " + std::to_string(h[4]) + ")");
  if (h[5] != kDataLittle)
    return fail(error, "not little-endian (data " + std::to_string(h[5]) + ")");
  if (le16(h + 16) != kTypeExec)
    return fail(error, "not an executable (type " + std::to_string(le16(h + 16)) + ")");
  if (le16(h + 18) != kMachineArm)
    return fail(error, "not for Arm (machine " + std::to_string(le16(h + 18)) + ")");
  elf->entry = le32(h + 24);
  const uint32_t phoff = le32(h + 28), shoff = le32(h + 32);
  const uint16_t phentsize = le16(h + 42), phnum = le16(h + 44);
  const uint16_t shentsize = le16(h + 46), shnum = le16(h + 48);

  if (phnum > 0) {
    if (phentsize < kPhdrSize)
      return fail(error, "program header size " + std::to_string(phentsize) + " below 32");
    if (!in_bounds(phoff, uint64_t(phnum) * phentsize, file.size()))
      return fail(error, "program headers at offset " + hex_offset(phoff) +
                             " run past the end of the file");
  }
  for (uint16_t i = 0; i < phnum; i++) {
    const uint8_t *p = h + phoff + size_t(i) * phentsize;
    ElfSegment s;
    s.type = le32(p);
    const uint32_t offset = le32(p + 4), filesz = le32(p + 16);
    s.vaddr = le32(p + 8);
    s.paddr = le32(p + 12);
    s.memsz = le32(p + 20);
    s.flags = le32(p + 24);
    if (!in_bounds(offset, filesz, file.size()))
      return fail(error, "segment " + std::to_string(i) + " (offset " + hex_offset(offset) + ", " +
                             std::to_string(filesz) + " bytes) runs past the end of the file");
    if (s.type == kPtLoad && filesz > s.memsz)
      return fail(error,
                  "segment " + std::to_string(i) + " holds more bytes in the file than in memory");
    s.data.assign(h + offset, h + offset + filesz);
    elf->segments.push_back(std::move(s));
  }

  if (shnum == 0) return true;
  if (shentsize < kShdrSize)
    return fail(error, "section header size " + std::to_string(shentsize) + " below 40");
  if (!in_bounds(shoff, uint64_t(shnum) * shentsize, file.size()))
    return fail(error,
                "section headers at offset " + hex_offset(shoff) + " run past the end of the file");
  auto section = [&](uint32_t i) { return h + shoff + size_t(i) * shentsize; };
  for (uint16_t i = 0; i < shnum; i++) {
    const uint8_t *sh = section(i);
    if (le32(sh + 4) != kShtSymtab) continue;
    if (elf->has_symtab) return fail(error, "more than one symbol table");
    elf->has_symtab = true;
    const uint32_t offset = le32(sh + 16), size = le32(sh + 20), link = le32(sh + 24);
    const uint32_t entsize = le32(sh + 36);
    const std::string name = "symbol table (section " + std::to_string(i) + ")";
    if (!in_bounds(offset, size, file.size()))
      return fail(error, name + " runs past the end of the file");
    if (entsize < kSymSize || entsize > size)
      return fail(error, name + " has entries of " + std::to_string(entsize) + " bytes in " +
                             std::to_string(size));
    if (link >= shnum || le32(section(link) + 4) != kShtStrtab)
      return fail(error,
                  name + " links to section " + std::to_string(link) + ", not a string table");
    const uint8_t *strsh = section(link);
    const uint32_t stroff = le32(strsh + 16), strsize = le32(strsh + 20);
    if (!in_bounds(stroff, strsize, file.size()))
      return fail(error, "string table of the " + name + " runs past the end of the file");
    const char *strings = reinterpret_cast<const char *>(h + stroff);
    if (size / entsize > kMaxSymbols + 1)  // the first entry is the null symbol
      return fail(error, name + " holds more than " + std::to_string(kMaxSymbols) +
                             " symbols, the most this reader takes");
    std::string file;
    size_t text = 0;  // the bytes of every name kept so far
    // 64-bit offsets: entsize comes from the file, and a 32-bit sum would wrap round into the
    // table.
    for (uint64_t at = entsize; at + kSymSize <= size; at += entsize) {
      const uint8_t *sym = h + offset + at;
      const uint32_t name_at = le32(sym);
      const void *end =
          name_at < strsize ? memchr(strings + name_at, 0, strsize - name_at) : nullptr;
      if (!end)
        return fail(error, "symbol " + std::to_string(at / entsize) +
                               " has its name outside the string table");
      const size_t length = size_t(static_cast<const char *>(end) - (strings + name_at));
      const bool local = (sym[12] >> 4) == kStbLocal, is_file = (sym[12] & 0xf) == kSttFile;
      text += length + (local && !is_file ? file.size() : 0);
      if (text > kMaxSymbolText)
        return fail(error, "symbol " + std::to_string(at / entsize) +
                               ": the symbol names (with each local symbol's source file) come to "
                               "more than " +
                               std::to_string(kMaxSymbolText >> 20) +
                               " MiB, the most this reader keeps");
      ElfSymbol s;
      s.name.assign(strings + name_at, length);
      s.value = le32(sym + 4);
      s.size = le32(sym + 8);
      s.type = sym[12] & 0xf;
      s.local = local;
      // Local symbols follow the STT_FILE symbol of their object (the linker keeps that order).
      if (is_file) file = s.name;
      if (local && !is_file) s.file = file;
      elf->symbols.push_back(std::move(s));
    }
  }
  return true;
}

bool elf_flash_image(const Elf &elf, FlashImage *image, std::string *error) {
  *image = FlashImage();
  for (size_t i = 0; i < elf.segments.size(); i++) {
    const ElfSegment &s = elf.segments[i];
    if (s.type != kPtLoad || s.data.empty() || s.paddr < kFlashBase || s.paddr >= kFlashWindowEnd)
      continue;
    const uint64_t end = uint64_t(s.paddr) + s.data.size();
    if (end > kImageLimit)
      return fail(error, "segment " + std::to_string(i) + " at " + hex(s.paddr) + ".." +
                             hex_offset(end) + " runs past the image region's end " +
                             hex(kImageLimit));
    for (auto &r : image->ranges)
      if (s.paddr < r.second && end > r.first)
        return fail(error, "segment " + std::to_string(i) + " at " + hex(s.paddr) +
                               " overlaps another flash segment");
    image->ranges.emplace_back(s.paddr, uint32_t(end));
    const size_t at = s.paddr - kFlashBase;
    if (image->bytes.size() < at + s.data.size()) image->bytes.resize(at + s.data.size(), 0);
    std::copy(s.data.begin(), s.data.end(), image->bytes.begin() + at);
  }
  if (image->ranges.empty()) return fail(error, "no loadable segment in flash");
  std::sort(image->ranges.begin(), image->ranges.end());
  return true;
}

}  // namespace zebimg
