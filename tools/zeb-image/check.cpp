// The board image checks, run in a fixed order so that the report reads the same every time.
#include "check.h"

#include <algorithm>

#include "crc32.h"
#include "elf.h"
#include "image_def.h"
#include "stack.h"
#include "text.h"
#include "uf2.h"

namespace zebimg {

namespace {

constexpr size_t kMaxLinesPerCheck = 20;
constexpr uint32_t kRp2040VectorTable = 0x10000100;  // right after the 256-byte boot block
constexpr uint32_t kStt_Section = 3, kStt_File = 4;

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

void add_problems(std::vector<CheckLine> *out, const char *check,
                  const std::vector<std::string> &problems) {
  for (size_t i = 0; i < problems.size() && i < kMaxLinesPerCheck; i++)
    out->push_back({false, std::string(check) + ": " + problems[i]});
  if (problems.size() > kMaxLinesPerCheck)
    out->push_back({false, std::string(check) + ": and " +
                               std::to_string(problems.size() - kMaxLinesPerCheck) + " more"});
}

CheckLine compare_payload(const FlashImage &elf, const Bytes &uf2) {
  for (auto &r : elf.ranges) {
    if (uf2.size() < r.second - kFlashBase)
      return {false, "payload: the UF2 ends at " + hex(uint32_t(kFlashBase + uf2.size())) +
                         " but the ELF has flash contents up to " + hex(r.second)};
    for (uint32_t a = r.first; a < r.second; a++)
      if (uf2[a - kFlashBase] != elf.bytes[a - kFlashBase])
        return {false, "payload: the UF2 differs from the ELF at " + hex(a)};
  }
  const size_t end = elf.ranges.back().second - kFlashBase;
  const size_t padded = (end + kUf2PayloadSize - 1) / kUf2PayloadSize * kUf2PayloadSize;
  if (uf2.size() > padded)
    return {false, "payload: the UF2 goes on to " + hex(uint32_t(kFlashBase + uf2.size())) +
                       " past the ELF's flash contents, which end at " +
                       hex(uint32_t(kFlashBase + end))};
  return {true, "payload: the UF2 holds the ELF's " + std::to_string(elf.ranges.size()) +
                    " flash segments, " + hex(kFlashBase) + ".." + hex(uint32_t(kFlashBase + end))};
}

CheckLine check_boot2(const Bytes &image) {
  uint32_t stored = 0;
  if (!boot2_stored_crc(image, &stored))
    return {false, "boot2: the image is shorter than the 256-byte boot block"};
  const uint32_t crc = boot2_crc32(image.data(), kBoot2CrcOffset);
  if (crc != stored)
    return {false, "boot2: CRC " + hex(stored) + " at " +
                       hex(uint32_t(kFlashBase + kBoot2CrcOffset)) + ", the first 252 bytes give " +
                       hex(crc)};
  return {true, "boot2: CRC " + hex(crc) + " of the boot block matches"};
}

CheckLine check_vectors(Chip chip, const Bytes &image, uint32_t table) {
  const std::string at = "vectors: table at " + hex(table);
  if (table < kFlashBase || !in_bounds(table - kFlashBase, 8, image.size()))
    return {false, at + ": not inside the image"};
  const uint32_t sp = le32(&image[table - kFlashBase]);
  const uint32_t reset = le32(&image[table - kFlashBase + 4]);
  if (sp <= kSramBase || sp > sram_end(chip))
    return {false, at + ": initial stack pointer " + hex(sp) + " not in SRAM " + hex(kSramBase) +
                       ".." + hex(sram_end(chip))};
  if (!(reset & 1)) return {false, at + ": reset vector " + hex(reset) + " lacks the Thumb bit"};
  const uint32_t target = reset & ~1u;
  if (target < kFlashBase || target - kFlashBase >= image.size())
    return {false, at + ": reset vector " + hex(reset) + " outside the image " + hex(kFlashBase) +
                       ".." + hex(uint32_t(kFlashBase + image.size()))};
  return {true, at + ": stack " + hex(sp) + ", reset " + hex(reset)};
}

CheckLine check_symbols(const Elf &elf) {
  if (!elf.has_symtab) return {false, "symbols: the ELF has no symbol table to check"};
  std::vector<std::string> found;
  for (const ElfSymbol &s : elf.symbols)
    if (s.type != kStt_Section && s.type != kStt_File && host_only_symbol(s.name) &&
        std::find(found.begin(), found.end(), s.name) == found.end())
      found.push_back(s.name);
  if (found.empty())
    return {true, "symbols: none of the " + std::to_string(elf.symbols.size()) + " is host-only"};
  std::string text = "symbols: " + std::to_string(found.size()) + " host-only:";
  for (size_t i = 0; i < found.size() && i < 10; i++) text += " " + printable(found[i]);
  if (found.size() > 10) text += " ...";
  return {false, text};
}

}  // namespace

std::vector<CheckLine> check_stack(Chip chip, const Bytes &elf_file, const StackInputs &inputs) {
  Elf elf;
  std::string error;
  if (!read_elf(elf_file, &elf, &error)) return {{false, "stack: not analysed, the ELF: " + error}};
  if (inputs.callgraph_files.empty())
    return {{false,
             "stack: no call-graph files (.ci): the objects must be compiled with "
             "-fcallgraph-info=su"}};
  CompilerInfo info;
  for (const auto &file : inputs.callgraph_files)
    if (!parse_callgraph_info(file.second, file.first, &info, &error))
      return {{false, "stack: " + error}};
  StackRules rules;
  if (!parse_stack_rules(inputs.rules_text, inputs.rules_name, &rules, &error))
    return {{false, "stack: " + error}};
  StackProgram program;
  if (!read_stack_program(chip, elf, info, &program, &error))
    return {{false, "stack: not analysed: " + error}};
  return analyse_stack(program, rules, inputs.rules_name).lines;
}

bool host_only_symbol(const std::string &name) {
  static const char *const kCalls[] = {"fopen", "fwrite", "fread", "open", "read", "write"};
  for (const char *call : kCalls)
    if (name == call) return true;
  if (starts_with(name, "pthread_")) return true;
  if (!starts_with(name, "_Z")) return false;
  // Mangled names: sim:: appears as the nested name "3sim" (possibly const or volatile), std:: as
  // the abbreviation St, and the stream classes as So, Si and Sd.
  static const char *const kNested[] = {"N3sim", "NK3sim", "NV3sim", "NVK3sim"};
  for (const char *n : kNested)
    if (name.find(n) != std::string::npos) return true;
  static const char *const kStd[] = {"_ZSt",    "_ZNSt",   "_ZNKSt",  "_ZTVSt", "_ZTISt", "_ZTSSt",
                                     "_ZTVNSt", "_ZTINSt", "_ZTSNSt", "_ZNSo",  "_ZNKSo", "_ZNSi",
                                     "_ZNKSi",  "_ZNSd",   "_ZNKSd",  "_ZNSs",  "_ZNKSs"};
  for (const char *prefix : kStd)
    if (starts_with(name, prefix)) return true;
  return false;
}

std::vector<CheckLine> check_board_image(Chip chip, const Bytes &elf_file, const Bytes &uf2_file) {
  std::vector<CheckLine> out;

  const Uf2Check uf2 = check_uf2(chip, uf2_file);
  if (uf2.problems.empty())
    out.push_back({true, "uf2: " + std::to_string(uf2.image_blocks) + " blocks of family " +
                             family_name(image_family(chip)) + " at " + hex(kFlashBase) + ".." +
                             hex(uint32_t(kFlashBase + uf2.image.size())) +
                             (uf2.erratum_block ? ", after the RP2350-E10 block" : "")});
  add_problems(&out, "uf2", uf2.problems);

  Elf elf;
  FlashImage flash;
  std::string error;
  const bool elf_read = read_elf(elf_file, &elf, &error);
  const bool elf_ok = elf_read && elf_flash_image(elf, &flash, &error);
  out.push_back(elf_ok ? CheckLine{true, "elf: " + std::to_string(flash.bytes.size()) +
                                             " bytes of flash contents in " +
                                             std::to_string(flash.ranges.size()) + " segments"}
                       : CheckLine{false, "elf: " + error});

  if (elf_ok && uf2.problems.empty())
    out.push_back(compare_payload(flash, uf2.image));
  else
    out.push_back({false, "payload: not compared, the " + std::string(elf_ok ? "UF2" : "ELF") +
                              " is not well formed"});

  // The image the chip boots: the ELF's, or the UF2's when only that one could be read.
  const Bytes *image = elf_ok ? &flash.bytes : uf2.problems.empty() ? &uf2.image : nullptr;
  if (!image) {
    out.push_back(
        {false, std::string(chip == Chip::rp2040 ? "boot2" : "image_def") + ": no readable image"});
    out.push_back({false, "vectors: no readable image"});
  } else if (chip == Chip::rp2040) {
    out.push_back(check_boot2(*image));
    out.push_back(check_vectors(chip, *image, kRp2040VectorTable));
  } else {
    const ImageDefCheck def = check_image_def(*image);
    out.push_back({def.ok, "image_def: " + def.message});
    out.push_back(
        check_vectors(chip, *image, def.has_vector_table ? def.vector_table : kFlashBase));
  }

  if (elf_read)
    out.push_back(check_symbols(elf));
  else
    out.push_back({false, "symbols: not checked, the ELF is not well formed"});
  return out;
}

}  // namespace zebimg
