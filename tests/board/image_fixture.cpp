// The in-memory board images of the zeb-image tests.
#include "image_fixture.h"

#include "tools/zeb-image/crc32.h"

namespace imagetest {

using namespace zebimg;

namespace {

void append32(Bytes *b, uint32_t v) {
  b->resize(b->size() + 4);
  put_le32(&(*b)[b->size() - 4], v);
}
void append16(Bytes *b, uint16_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}

}  // namespace

void put_words(Bytes *b, size_t offset, const std::vector<uint32_t> &words) {
  for (size_t i = 0; i < words.size(); i++) put_le32(&(*b)[offset + 4 * i], words[i]);
}

Bytes build_elf(const ElfLayout &layout) {
  const size_t phnum = layout.segments.size();
  Bytes strtab{0}, symtab(16, 0), shstrtab{0};
  for (const std::string &name : layout.symbols) {
    append32(&symtab, uint32_t(strtab.size()));
    append32(&symtab, 0x10000101);
    append32(&symtab, 4);
    symtab.push_back(0x12);  // global function
    symtab.push_back(0);
    append16(&symtab, 1);
    strtab.insert(strtab.end(), name.begin(), name.end());
    strtab.push_back(0);
  }
  for (const SymbolLayout &sym : layout.more_symbols) {
    append32(&symtab, uint32_t(strtab.size()));
    append32(&symtab, sym.value);
    append32(&symtab, sym.size);
    symtab.push_back(sym.info);
    symtab.push_back(0);
    append16(&symtab, 1);
    strtab.insert(strtab.end(), sym.name.begin(), sym.name.end());
    strtab.push_back(0);
  }
  auto shname = [&](const char *n) {
    uint32_t at = uint32_t(shstrtab.size());
    // Byte by byte: GCC 12 sees a false overflow in a range insert from a literal here.
    do shstrtab.push_back(uint8_t(*n));
    while (*n++);
    return at;
  };
  const uint32_t n_strtab = shname(".strtab"), n_symtab = shname(".symtab"),
                 n_shstrtab = shname(".shstrtab");

  Bytes body;  // everything after the program headers
  const size_t data_start = 52 + 32 * phnum;
  std::vector<uint32_t> seg_offsets;
  for (const SegmentLayout &s : layout.segments) {
    seg_offsets.push_back(uint32_t(data_start + body.size()));
    body.insert(body.end(), s.data.begin(), s.data.end());
    while (body.size() % 4) body.push_back(0);
  }
  const uint32_t strtab_at = uint32_t(data_start + body.size());
  body.insert(body.end(), strtab.begin(), strtab.end());
  while (body.size() % 4) body.push_back(0);
  const uint32_t symtab_at = uint32_t(data_start + body.size());
  body.insert(body.end(), symtab.begin(), symtab.end());
  const uint32_t shstrtab_at = uint32_t(data_start + body.size());
  body.insert(body.end(), shstrtab.begin(), shstrtab.end());
  while (body.size() % 4) body.push_back(0);
  const uint32_t shoff = uint32_t(data_start + body.size());

  Bytes out = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  append16(&out, 2);   // ET_EXEC
  append16(&out, 40);  // EM_ARM
  append32(&out, 1);
  append32(&out, 0x10000101);  // entry
  append32(&out, 52);          // phoff
  append32(&out, layout.with_sections ? shoff : 0);
  append32(&out, 0x05000200);  // EABI 5, soft float
  append16(&out, 52);
  append16(&out, 32);
  append16(&out, uint16_t(phnum));
  append16(&out, 40);
  append16(&out, layout.with_sections ? 4 : 0);
  append16(&out, layout.with_sections ? 3 : 0);
  for (size_t i = 0; i < phnum; i++) {
    const SegmentLayout &s = layout.segments[i];
    for (uint32_t v : {1u, seg_offsets[i], s.vaddr, s.paddr, uint32_t(s.data.size()),
                       uint32_t(s.data.size()), 7u, 4u})
      append32(&out, v);
  }
  out.insert(out.end(), body.begin(), body.end());
  if (!layout.with_sections) return out;
  auto section = [&](uint32_t name, uint32_t type, uint32_t offset, uint32_t size, uint32_t link,
                     uint32_t info, uint32_t entsize) {
    for (uint32_t v : {name, type, 0u, 0u, offset, size, link, info, 1u, entsize})
      append32(&out, v);
  };
  section(0, 0, 0, 0, 0, 0, 0);
  section(n_strtab, 3, strtab_at, uint32_t(strtab.size()), 0, 0, 0);
  section(n_symtab, 2, symtab_at, uint32_t(symtab.size()), 1, 1, 16);
  section(n_shstrtab, 3, shstrtab_at, uint32_t(shstrtab.size()), 0, 0, 0);
  return out;
}

std::vector<uint32_t> minimal_image_def() {
  return {0xffffded3, 0x10210142, 0x000001ff, 0x00000000, 0xab123579};
}

Bytes good_image(Chip chip, size_t size) {
  Bytes image(size);
  for (size_t i = 0; i < size; i++) image[i] = uint8_t(i * 7 + 3);
  if (chip == Chip::rp2040) {
    put_words(&image, 0x100, {kSramEndRp2040, 0x10000141});
    patch_boot2_crc(image);
  } else {
    put_words(&image, 0, {kSramEndRp2350, 0x10000101});
    put_words(&image, kImageDefOffset, minimal_image_def());
  }
  return image;
}

Bytes elf_of(const Bytes &image, const std::vector<std::string> &symbols) {
  const size_t split = image.size() - 16;
  ElfLayout layout;
  layout.segments.push_back({kFlashBase, kFlashBase, Bytes(image.begin(), image.begin() + split)});
  layout.segments.push_back(
      {uint32_t(kFlashBase + split), kSramBase, Bytes(image.begin() + split, image.end())});
  layout.symbols = symbols;
  return build_elf(layout);
}

}  // namespace imagetest
