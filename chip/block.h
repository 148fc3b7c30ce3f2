// A peripheral block as the bus sees it: its registers from the SVD table, the checks every access
// gets (held in reset, clock stopped, no such register, a read-only or reserved bit written), and
// the hooks through which a block model adds its behaviour.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "op.h"
#include "svd_table.h"

namespace chip {

class Core;

class Block {
 public:
  // svd_name: the block's SVD peripheral; reset_bit: its bit in RESETS, or -1 when RESETS does
  // not hold it.
  Block(Core &c, const char *svd_name, int reset_bit);
  virtual ~Block() = default;

  // Registers to their reset values (power-up, RESETS, watchdog).
  virtual void reset();
  // Atomic aliases: the block answers at base + 0x1000 (XOR), 0x2000 (set) and 0x3000 (clear).
  virtual bool aliases() const { return true; }
  // Empty while the block can be used; else why not (its clock is stopped, say).
  virtual std::string unusable() const { return ""; }

  uint32_t bus_read(uint32_t offset);
  void bus_write(uint32_t offset, uint32_t value, Op op);

  const SvdBlock &svd() const { return *svd_; }
  // The offset of the register of that SVD name; a missing name is a fault of this emulator.
  uint32_t offset_of(const char *reg) const;
  uint32_t base() const { return svd_->base; }
  uint32_t size() const { return svd_->size; }
  int reset_bit() const { return reset_bit_; }
  Core &core() const { return c_; }
  // A register's value without the side effects of a read.
  uint32_t peek(uint32_t offset) { return value(offset); }
  // Sets a register as a debugger would, with none of a write's checks or side effects.
  void poke(uint32_t offset, uint32_t v) { value(offset) = v; }

 protected:
  // What a read returns and what a write does; the defaults keep the value in the register.
  virtual uint32_t read_reg(uint32_t offset) { return value(offset); }
  virtual void write_reg(uint32_t offset, uint32_t value, Op op) { store(offset, value, op); }
  // For blocks that answer where the SVD has no register (a memory, say): true when handled.
  virtual bool read_other(uint32_t, uint32_t &) { return false; }
  virtual bool write_other(uint32_t, uint32_t, Op) { return false; }

  // The register's present value, and the write of v through op as the SVD fields allow it.
  uint32_t &value(uint32_t offset) {
    size_t i = index(offset);
    return i == (size_t)-1 ? sink_ = 0 : values_[i];
  }
  void store(uint32_t offset, uint32_t v, Op op);
  // Sets a register's value as the hardware does (status bits), whatever the field access.
  void set_value(uint32_t offset, uint32_t v) { value(offset) = v; }

  Core &c_;
  const Kind kind_;  // the chip, kept here: the models ask on most accesses

 private:
  const SvdBlock *svd_;
  int reset_bit_;
  std::vector<uint32_t> values_;  // one per SVD register, in the table's order
  uint32_t sink_ = 0;
  // offset_of's answers, by the address of the name: the models ask with string literals.
  mutable std::vector<std::pair<const char *, uint32_t>> offsets_;
  // The register index of each word offset, -1 where there is none: every access looks it up.
  std::vector<int16_t> index_;
  size_t index(uint32_t offset) const {
    return offset / 4 < index_.size() && !(offset & 3) && index_[offset / 4] >= 0
               ? (size_t)index_[offset / 4]
               : (size_t)-1;
  }
  const SvdReg *reg_at(uint32_t offset) const {
    size_t i = index(offset);
    return i == (size_t)-1 ? nullptr : &svd_->regs[i];
  }
};

}  // namespace chip
