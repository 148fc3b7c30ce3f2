#include "chip/svd_table.h"

#include <string.h>

namespace chip {
namespace {

// The tables are data written by chip/svd/gen_regs.py; each file wraps itself in a namespace
// named after its chip, since both chips have blocks of the same names.
#include "chip/svd/rp2040_regs.inc"
#include "chip/svd/rp2350_regs.inc"

template <size_t N>
const SvdBlock *find_block(const SvdBlock (&blocks)[N], const char *name) {
  for (const SvdBlock &b : blocks) {
    if (strcmp(b.name, name) == 0) return &b;
  }
  return nullptr;
}

}  // namespace

const SvdBlock *svd_block(Kind chip, const char *name) {
  if (name == nullptr) return nullptr;
  switch (chip) {
    case Kind::rp2040:
      return find_block(rp2040::blocks, name);
    case Kind::rp2350:
      return find_block(rp2350::blocks, name);
  }
  return nullptr;
}

const SvdReg *svd_reg(const SvdBlock &block, uint32_t offset) {
  size_t lo = 0;
  size_t hi = block.count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    uint32_t at = block.regs[mid].offset;
    if (at == offset) return &block.regs[mid];
    if (at < offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

}  // namespace chip
