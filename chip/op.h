// A bus write as the RP chips' peripherals see it: plain, or through one of the atomic aliases that
// XOR, set or clear the written bits (RP2040 datasheet 2.1.2, RP2350 datasheet 2.1.3).
#pragma once

#include <stdint.h>

namespace chip {

enum class Op { Write, Xor, Set, Clr };

// The register's new value when v is written to a register holding old through op.
inline uint32_t apply(uint32_t old, uint32_t v, Op op) {
  switch (op) {
    case Op::Write:
      return v;
    case Op::Xor:
      return old ^ v;
    case Op::Set:
      return old | v;
    case Op::Clr:
      return old & ~v;
  }
  return v;
}

}  // namespace chip
