// The checks every register access gets, and registers kept as the SVD fields allow.
#include "block.h"

#include <stdio.h>
#include <string.h>

#include "core.h"
#include "text.h"

namespace chip {

namespace {}  // namespace

Block::Block(Core &c, const char *svd_name, int reset_bit)
    : c_(c), kind_(c.kind), svd_(svd_block(c.kind, svd_name)), reset_bit_(reset_bit) {
  if (!svd_) {
    static const SvdReg none[1] = {};
    static SvdBlock missing;
    missing = {svd_name, 0, 0, none, 0};
    svd_ = &missing;
    c.fault(std::string("emulator: no register table for ") + svd_name);
  }
  values_.resize(svd_->count);
  index_.assign((svd_->size + 3) / 4, -1);
  for (size_t i = 0; i < svd_->count; i++)
    if (svd_->regs[i].offset / 4 < index_.size()) index_[svd_->regs[i].offset / 4] = (int16_t)i;
}

void Block::reset() {
  for (size_t i = 0; i < svd_->count; i++) values_[i] = svd_->regs[i].reset;
}

uint32_t Block::offset_of(const char *reg) const {
  // A name built at run time may share its address with an earlier one: the name is compared.
  for (const auto &o : offsets_)
    if (o.first == reg && strcmp(reg_at(o.second)->name, reg) == 0) return o.second;
  for (size_t i = 0; i < svd_->count; i++) {
    if (strcmp(svd_->regs[i].name, reg) != 0) continue;
    if (offsets_.size() < 32) offsets_.emplace_back(reg, svd_->regs[i].offset);
    return svd_->regs[i].offset;
  }
  c_.fault(std::string("emulator: ") + svd_->name + " has no register " + reg);
  return 0xffffffff;
}

void Block::store(uint32_t offset, uint32_t v, Op op) {
  const SvdReg *r = reg_at(offset);
  if (!r) return;
  uint32_t &old = values_[(size_t)(r - svd_->regs)];
  uint32_t next = apply(old, v, op);
  // Ones written to write-one-to-clear bits clear them, through any alias but the clear one.
  uint32_t cleared = op == Op::Clr ? 0 : v & r->w1c;
  uint32_t plain = r->writable & ~r->w1c;
  old = (old & ~plain & ~cleared) | (next & plain);
}

static std::string where(const Block &b, uint32_t offset) {
  const SvdReg *r = svd_reg(b.svd(), offset);
  return std::string(b.svd().name) + (r ? std::string(".") + r->name : "") + " (" +
         hex(b.base() + offset) + ")";
}

uint32_t Block::bus_read(uint32_t offset) {
  if (reset_bit_ >= 0 && c_.m.resets->held(reset_bit_)) {
    c_.fault("read of " + where(*this, offset) + " while the block is held in reset");
    return 0;
  }
  std::string why = unusable();
  if (!why.empty()) {
    c_.fault("read of " + where(*this, offset) + ": " + why);
    return 0;
  }
  uint32_t v;
  if (read_other(offset, v)) return v;
  const SvdReg *r = reg_at(offset);
  if (!r) {
    c_.fault("read of " + where(*this, offset) + ", which is no register");
    return 0;
  }
  v = read_reg(offset);
  if (r->rc) value(offset) &= ~r->rc;
  return v;
}

void Block::bus_write(uint32_t offset, uint32_t v, Op op) {
  static const char *const kOps[] = {"write", "XOR-alias write", "set-alias write",
                                     "clear-alias write"};
  auto what = [&] { return std::string(kOps[(int)op]) + " of " + hex(v) + " to "; };
  if (reset_bit_ >= 0 && c_.m.resets->held(reset_bit_)) {
    c_.fault(what() + where(*this, offset) + " while the block is held in reset");
    return;
  }
  std::string why = unusable();
  if (!why.empty()) {
    c_.fault(what() + where(*this, offset) + ": " + why);
    return;
  }
  if (write_other(offset, v, op)) return;
  const SvdReg *r = reg_at(offset);
  if (!r) {
    c_.fault(what() + where(*this, offset) + ", which is no register");
    return;
  }
  // A one the write would put into a read-only bit that reads zero, or into a bit of no field:
  // the firmware means something the hardware will not do.
  uint32_t old = value(offset);
  uint32_t raised = (op == Op::Clr ? 0 : v) & ~old;
  uint32_t fields = r->writable | r->readonly | r->w1c | r->rc;
  if (raised & r->readonly & ~r->w1c & ~r->writable) {
    c_.fault(what() + where(*this, offset) + ": read-only bits " + hex(raised & r->readonly));
    return;
  }
  if (v & ~fields && op != Op::Clr) {
    c_.fault(what() + where(*this, offset) + ": reserved bits " + hex(v & ~fields));
    return;
  }
  write_reg(offset, v, op);
}

}  // namespace chip
