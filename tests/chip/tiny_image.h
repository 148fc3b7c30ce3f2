// A few instructions wrapped as an RP2350 image the boot ROM accepts (vector table, IMAGE_DEF
// block, Thumb code with one literal in r0), written to a file for chip::Machine::open; and a
// board that records what the chip does to it.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chip/machine.h"

namespace zebtest {

// The flash contents: code at 0x10000200 starts with LDR r0 of literal, then the given
// instructions. vector_table_item: the IMAGE_DEF also holds a VECTOR_TABLE item with this address
// (0: none, the ROM then takes the table at the start of flash).
inline std::vector<uint8_t> tiny_flash(uint32_t literal, const std::vector<uint16_t> &code,
                                       uint32_t vector_table_item = 0) {
  std::vector<uint8_t> b(0x400, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
  };
  put32(0x00, 0x20001000);      // initial stack pointer
  put32(0x04, 0x10000200 | 1);  // reset: the code, Thumb
  // IMAGE_DEF: executable, Secure, Arm, RP2350, in a loop of its own.
  std::vector<uint32_t> block = {0xffffded3, 0x10210142};
  if (vector_table_item) block.insert(block.end(), {0x00000203, vector_table_item});
  block.insert(block.end(), {vector_table_item ? 0x000003ffu : 0x000001ffu, 0, 0xab123579});
  for (size_t i = 0; i < block.size(); i++) put32(0x100 + 4 * i, block[i]);
  const uint32_t code_at = 0x200, literal_at = 0x300;
  // LDR r0, [pc, #imm]: pc reads as the instruction's address + 4, word-aligned.
  uint16_t ldr = (uint16_t)(0x4800 | (literal_at - ((code_at + 4) & ~3u)) / 4);
  b[code_at] = (uint8_t)ldr;
  b[code_at + 1] = (uint8_t)(ldr >> 8);
  for (size_t i = 0; i < code.size(); i++) {
    b[code_at + 2 + 2 * i] = (uint8_t)code[i];
    b[code_at + 3 + 2 * i] = (uint8_t)(code[i] >> 8);
  }
  put32(literal_at, literal);
  return b;
}

// A file for chip::Machine::open, removed with the object; its name's ending (.bin, .uf2, .elf)
// is the loader's to read, as the user's would be.
struct TinyImage {
  std::string path;

  TinyImage(uint32_t literal, const std::vector<uint16_t> &code, const std::string &name)
      : TinyImage(tiny_flash(literal, code), name + ".bin") {}
  TinyImage(const std::vector<uint8_t> &file, const std::string &name) {
    path = "/tmp/zeb-tiny-" + std::to_string(getpid()) + "-" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
      fwrite(file.data(), 1, file.size(), f);
      fclose(f);
    }
  }
  ~TinyImage() { unlink(path.c_str()); }
};

class RecordingBoard : public chip::Wiring {
 public:
  int boots = 0, watchdog_boots = 0;
  std::vector<std::string> events;
  void chip_boot(double, bool watchdog) override {
    boots++;
    watchdog_boots += watchdog;
  }
  void chip_gpio(double, int pin, bool oe, bool level) override {
    events.push_back("gpio " + std::to_string(pin) + " " + std::to_string(oe) + " " +
                     std::to_string(level));
  }
  void chip_spi_format(double, bool, int, int, int, uint32_t) override {}
  uint8_t chip_spi_byte(double, uint8_t) override { return 0; }
  void chip_usb_out(double, const uint8_t *, size_t) override {}
};

// Thumb instructions the cases use.
constexpr uint16_t kMovsR1(uint8_t v) { return (uint16_t)(0x2100 | v); }
constexpr uint16_t kStrR1AtR0 = 0x6001;
constexpr uint16_t kLdrR1AtR0 = 0x6801;
constexpr uint16_t kMvnsR1R1 = 0x43c9;  // r1 = ~r1
constexpr uint16_t kBranchSelf = 0xe7fe;
constexpr uint16_t kUdf = 0xde00;
constexpr uint16_t kPushR0ToR7 = 0xb4ff;
constexpr uint16_t kBranchBack1 = 0xe7fd;  // to the instruction before this one
// MSR MSPLIM, r0 (two half-words).
constexpr uint16_t kMsrMsplimR0a = 0xf380, kMsrMsplimR0b = 0x880a;

}  // namespace zebtest
