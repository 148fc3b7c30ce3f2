// The register tables of the emulated chips, generated from the vendor's SVD files by
// chip/svd/gen_regs.py: each modelled block's registers with their reset values and which bits a
// write may change, so that every block model starts from the same description as the datasheet.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace chip {

enum class Kind { rp2040, rp2350 };

struct SvdReg {
  uint32_t offset;
  uint32_t reset;
  uint32_t writable;  // bits of read-write and write-only fields
  uint32_t readonly;  // bits of read-only fields
  uint32_t w1c;       // bits a written one clears (SVD modifiedWriteValues oneToClear)
  uint32_t rc;        // bits a read clears (SVD readAction clear)
  const char *name;
};

struct SvdBlock {
  const char *name;  // the SVD peripheral name, e.g. "RESETS", "SPI0", "TIMER0"
  uint32_t base;
  uint32_t size;       // the address block's size in bytes
  const SvdReg *regs;  // sorted by offset
  size_t count;
};

// The block of that name on that chip, or null when the table has none.
const SvdBlock *svd_block(Kind chip, const char *name);
// The register at offset in block, or null when there is none.
const SvdReg *svd_reg(const SvdBlock &block, uint32_t offset);

}  // namespace chip
