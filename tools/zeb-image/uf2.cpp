// Writing and checking the UF2 files that the boot ROMs take by drag and drop.
#include "uf2.h"

#include <algorithm>
#include <map>

#include "text.h"

namespace zebimg {

namespace {

void put_block(Bytes *out, uint32_t address, uint32_t number, uint32_t total, uint32_t family,
               const uint8_t *payload, size_t length, uint8_t fill,
               uint32_t flags = kUf2FlagFamilyIdPresent, uint32_t tag = 0) {
  size_t at = out->size();
  out->resize(at + kUf2BlockSize, 0);
  uint8_t *b = &(*out)[at];
  const uint32_t header[8] = {kUf2MagicStart0, kUf2MagicStart1, flags,  address,
                              kUf2PayloadSize, number,          total,  family};
  for (int i = 0; i < 8; i++) put_le32(b + 4 * i, header[i]);
  std::fill(b + kUf2DataOffset, b + kUf2DataOffset + kUf2PayloadSize, fill);
  std::copy(payload, payload + length, b + kUf2DataOffset);
  // The tag list, closed by the zero word the block already holds.
  if (tag) put_le32(b + kUf2DataOffset + kUf2PayloadSize, tag);
  put_le32(b + kUf2EndMagicOffset, kUf2MagicEnd);
}

// What is wrong with the RP2350-E10 block's payload, flags or tag; empty when it has its form.
std::string erratum_form(const Uf2Block &b) {
  if (b.flags != kErratumBlockFlags)
    return "flags " + hex(b.flags) + ", expected family ID and extension tags present " +
           hex(kErratumBlockFlags);
  for (size_t i = 0; i < kUf2PayloadSize; i++)
    if (b.payload[i] != kErratumBlockFill)
      return "payload byte " + std::to_string(i) + " is not 0xef";
  const uint8_t *tags = b.payload + kUf2PayloadSize;
  if (le32(tags) != kUf2TagRp2IgnoreBlock || le32(tags + 4) != 0)
    return "no ignore-block tag " + hex(kUf2TagRp2IgnoreBlock) + " after the payload";
  return "";
}

std::string where(const Uf2Block &b) {
  return "block at offset " + hex_offset(b.offset) + " (number " + std::to_string(b.number) + ")";
}

std::string family_text(uint32_t family) {
  std::string name = family_name(family);
  return name.empty() ? hex(family) : name + " (" + hex(family) + ")";
}

}  // namespace

std::vector<Uf2Block> split_uf2(const Bytes &file) {
  std::vector<Uf2Block> blocks;
  for (size_t at = 0; at + kUf2BlockSize <= file.size(); at += kUf2BlockSize) {
    const uint8_t *p = &file[at];
    Uf2Block b;
    b.offset = at;
    b.magic0 = le32(p);
    b.magic1 = le32(p + 4);
    b.flags = le32(p + 8);
    b.address = le32(p + 12);
    b.payload_size = le32(p + 16);
    b.number = le32(p + 20);
    b.total = le32(p + 24);
    b.family = le32(p + 28);
    b.magic_end = le32(p + kUf2EndMagicOffset);
    b.payload = p + kUf2DataOffset;
    blocks.push_back(b);
  }
  return blocks;
}

// RP2350-E10 (RP2350 datasheet, errata: UF2 drag and drop does not work with partition tables, in
// the boot ROM of A2 parts). The documented workaround puts one block of the "absolute" family in
// front of the image, aimed at the last page of a 16 MiB flash (0x10FFFF00) and numbered 0 with a
// total of 2 although it is that family's only block: the ROM then never sees the absolute download
// complete, and takes the image's own family blocks that follow. A ROM without the fault, or a
// flash without a partition table, takes the file with or without the block; carrying it always
// costs one block and keeps the file right for every part in the field. The block carries the
// RP2 ignore-block tag and a payload of 0xEF, the form the vendor's loader tool recognises (its
// UF2 reader refuses the file otherwise).
bool write_uf2(Chip chip, const Bytes &image, Bytes *out, std::string *error) {
  if (image.empty()) {
    *error = "the image is empty";
    return false;
  }
  if (image.size() > kImageLimit - kFlashBase) {
    *error = "the image is " + std::to_string(image.size()) + " bytes, more than the " +
             std::to_string(kImageLimit - kFlashBase) + " bytes below " + hex(kImageLimit);
    return false;
  }
  out->clear();
  if (chip == Chip::rp2350) {
    const Bytes fill(kUf2PayloadSize, kErratumBlockFill);
    put_block(out, kErratumBlockAddress, 0, kErratumBlockTotal, kFamilyAbsolute, fill.data(),
              fill.size(), kErratumBlockFill, kErratumBlockFlags, kUf2TagRp2IgnoreBlock);
  }
  const uint32_t total = uint32_t((image.size() + kUf2PayloadSize - 1) / kUf2PayloadSize);
  for (uint32_t n = 0; n < total; n++) {
    size_t at = size_t(n) * kUf2PayloadSize;
    put_block(out, kFlashBase + uint32_t(at), n, total, image_family(chip), &image[at],
              std::min(kUf2PayloadSize, image.size() - at), 0);
  }
  return true;
}

Uf2Check check_uf2(Chip chip, const Bytes &file) {
  Uf2Check r;
  auto problem = [&](const std::string &text) { r.problems.push_back(text); };
  if (file.empty()) problem("the file is empty");
  if (file.size() % kUf2BlockSize != 0)
    problem("size " + std::to_string(file.size()) +
            " is not a multiple of 512: a partial block at offset " +
            hex_offset(file.size() - file.size() % kUf2BlockSize));

  const uint32_t family = image_family(chip);
  std::map<uint32_t, size_t> numbers_seen, addresses_seen;  // to the offset of the first holder
  uint32_t next_address = kFlashBase, next_number = 0;
  bool have_total = false;
  uint32_t total = 0;
  size_t index = 0;
  for (const Uf2Block &b : split_uf2(file)) {
    const bool first = index++ == 0;
    if (b.magic0 != kUf2MagicStart0 || b.magic1 != kUf2MagicStart1) {
      problem(where(b) + ": bad start magic " + hex(b.magic0) + " " + hex(b.magic1));
      continue;
    }
    if (b.magic_end != kUf2MagicEnd) {
      problem(where(b) + ": bad end magic " + hex(b.magic_end));
      continue;
    }
    const bool erratum = chip == Chip::rp2350 && b.family == kFamilyAbsolute;
    if (!erratum && b.flags != kUf2FlagFamilyIdPresent)
      problem(where(b) + ": flags " + hex(b.flags) + ", expected only family ID present " +
              hex(kUf2FlagFamilyIdPresent));
    if (b.payload_size != kUf2PayloadSize)
      problem(where(b) + ": payload size " + std::to_string(b.payload_size) + ", expected 256");

    if (chip == Chip::rp2350 && b.family == kFamilyAbsolute) {
      if (!first || r.erratum_block)
        problem(where(b) + ": absolute-family block not first in the file");
      else if (b.address != kErratumBlockAddress || b.number != 0 || b.total != kErratumBlockTotal)
        problem(where(b) + ": absolute-family block at " + hex(b.address) + " number " +
                std::to_string(b.number) + " of " + std::to_string(b.total) +
                ", the RP2350-E10 block is at " + hex(kErratumBlockAddress) + " number 0 of 2");
      else if (!erratum_form(b).empty())
        problem(where(b) + ": the RP2350-E10 block's " + erratum_form(b));
      else
        r.erratum_block = true;
      continue;
    }
    if (b.family != family) {
      problem(where(b) + ": family " + family_text(b.family) + " is not " + family_text(family));
      continue;
    }

    r.image_blocks++;
    if (!have_total) {
      have_total = true;
      total = b.total;
    } else if (b.total != total) {
      problem(where(b) + ": total " + std::to_string(b.total) + " differs from the first block's " +
              std::to_string(total));
    }
    if (b.address % kUf2PayloadSize != 0)
      problem(where(b) + ": address " + hex(b.address) + " is not 256-aligned");
    const bool in_region = b.address >= kFlashBase && b.address <= kImageLimit - kUf2PayloadSize;
    if (!in_region)
      problem(where(b) + ": address " + hex(b.address) + " outside the image region " +
              hex(kFlashBase) + ".." + hex(kImageLimit));

    // Order: each block follows the one before it, so one fault gives one message.
    auto number = numbers_seen.find(b.number);
    auto address = addresses_seen.find(b.address);
    if (number != numbers_seen.end())
      problem(where(b) + ": duplicate block number, first at offset " + hex_offset(number->second));
    else if (address != addresses_seen.end())
      problem(where(b) + ": duplicate address " + hex(b.address) + ", first at offset " +
              hex_offset(address->second));
    else if (in_region && b.address > next_address)
      problem(where(b) + ": gap, nothing for " + hex(next_address) + ".." + hex(b.address));
    else if (in_region && b.address < next_address)
      problem(where(b) + ": address " + hex(b.address) + " out of order, expected " +
              hex(next_address));
    else if (b.number != next_number)
      problem(where(b) + ": block number out of order, expected " + std::to_string(next_number));
    numbers_seen.emplace(b.number, b.offset);
    addresses_seen.emplace(b.address, b.offset);
    next_address = b.address + kUf2PayloadSize;
    next_number = b.number + 1;

    if (in_region && b.address % kUf2PayloadSize == 0 && b.payload_size == kUf2PayloadSize) {
      size_t at = b.address - kFlashBase;
      if (r.image.size() < at + kUf2PayloadSize) r.image.resize(at + kUf2PayloadSize, 0);
      std::copy(b.payload, b.payload + kUf2PayloadSize, r.image.begin() + at);
    }
  }
  if (r.image_blocks == 0)
    problem("no blocks of family " + family_text(family));
  else if (total != r.image_blocks)
    problem("the blocks say total " + std::to_string(total) + " but the file holds " +
            std::to_string(r.image_blocks) + " of family " + family_text(family));
  if (chip == Chip::rp2350 && !r.erratum_block)
    problem("no absolute-family block at " + hex(kErratumBlockAddress) +
            " first in the file (the RP2350-E10 workaround)");
  return r;
}

std::vector<std::string> uf2_info(const Bytes &file) {
  std::vector<std::string> lines;
  std::vector<Uf2Block> blocks = split_uf2(file);
  size_t unreadable = 0;
  std::map<uint32_t, std::vector<const Uf2Block *>> by_family;
  std::vector<uint32_t> order;  // families in the order they first appear
  for (const Uf2Block &b : blocks) {
    if (!b.magics_ok()) {
      unreadable++;
      continue;
    }
    uint32_t family = (b.flags & kUf2FlagFamilyIdPresent) ? b.family : 0;
    if (!by_family.count(family)) order.push_back(family);
    by_family[family].push_back(&b);
  }
  std::string head = std::to_string(blocks.size()) + " blocks";
  if (unreadable) head += ", " + std::to_string(unreadable) + " without the UF2 magics";
  if (file.size() % kUf2BlockSize) head += ", and a partial block at the end";
  lines.push_back(head);
  for (uint32_t family : order) {
    std::vector<const Uf2Block *> &list = by_family[family];
    std::string line = "family " + (family ? family_text(family) : std::string("none")) + ": " +
                       std::to_string(list.size()) + " blocks, total";
    std::vector<uint32_t> totals;
    for (const Uf2Block *b : list)
      if (std::find(totals.begin(), totals.end(), b->total) == totals.end())
        totals.push_back(b->total);
    for (uint32_t t : totals) line += " " + std::to_string(t);
    std::sort(list.begin(), list.end(),
              [](const Uf2Block *a, const Uf2Block *b) { return a->address < b->address; });
    uint64_t start = list[0]->address, end = start;
    auto flush = [&] { line += ", " + hex(uint32_t(start)) + ".." + hex_offset(end); };
    for (const Uf2Block *b : list) {
      if (b->address > end) {
        flush();
        start = b->address;
      }
      end = std::max<uint64_t>(end, uint64_t(b->address) + b->payload_size);
    }
    flush();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zebimg
