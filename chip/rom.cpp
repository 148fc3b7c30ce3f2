// The ROM stand-in's layout and functions. RP2040 datasheet 2.8 (bootrom: the header at 0x10, the
// function table and rom_table_lookup, the flash functions, boot2 copied to the top of SRAM and
// run), RP2350 datasheet 5.4 (bootrom: the header, rom_table_lookup(code, mask), the same flash
// functions) and 5.9 (launching an image from its vector table).
#include "rom.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "core.h"
#include "text.h"
#include "tools/zeb-image/bytes.h"

namespace chip {

namespace {

constexpr uint32_t kFuncTable = 0x100;
constexpr uint32_t kDataTable = 0x180;
constexpr uint32_t kRomSp = 0x20042000;
constexpr uint16_t kThumbBxLr = 0x4770;
// RP2040: boot2 is copied to the last 256 bytes of SRAM and entered there.
constexpr uint32_t kBoot2Ram = 0x20041f00;
constexpr uint32_t kBoot2Size = 256;
// RP2350: rom_table_lookup's mask bit for functions called from Arm code in Secure state.
constexpr uint32_t kRtFlagFuncArmSec = 0x0004;
// RP2350 CPACR: coprocessor 7 (the redundancy coprocessor), which the ROM's functions use.
constexpr uint32_t kCpacrCp7 = 3u << 14;

enum Stub : uint32_t {
  kLookup,
  kLookupData,
  kPark,
  kConnect,
  kExitXip,
  kErase,
  kProgram,
  kFlush,
  kEnterXip,
  kUsbBoot,
  kReboot,
  kStubs
};
static_assert(kStubs <= kRomStubCount, "room for the stubs");

constexpr uint16_t code(char a, char b) { return (uint16_t)((uint8_t)a | (uint8_t)b << 8); }

enum class Only { kBoth, kRp2040, kRp2350 };
struct RomFunction {
  uint16_t code;
  Stub stub;
  Only only;
};
const RomFunction kFunctions[] = {
    {code('I', 'F'), kConnect, Only::kBoth},   {code('E', 'X'), kExitXip, Only::kBoth},
    {code('R', 'E'), kErase, Only::kBoth},     {code('R', 'P'), kProgram, Only::kBoth},
    {code('F', 'C'), kFlush, Only::kBoth},     {code('C', 'X'), kEnterXip, Only::kBoth},
    {code('U', 'B'), kUsbBoot, Only::kRp2040}, {code('R', 'B'), kReboot, Only::kRp2350},
};
// reboot's flags (RP2350 datasheet 5.4): the type in the low four bits.
constexpr uint32_t kRebootTypeMask = 0xf;
constexpr uint32_t kRebootTypeBootsel = 0x2;

bool on_chip(const RomFunction &f, Kind k) {
  return f.only == Only::kBoth || (f.only == Only::kRp2040) == (k == Kind::rp2040);
}

uint32_t stub_addr(Stub s) { return kRomStubs + 4 * s; }

void put16(std::vector<uint8_t> &b, uint32_t at, uint16_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void put32(std::vector<uint8_t> &b, uint32_t at, uint32_t v) {
  put16(b, at, (uint16_t)v);
  put16(b, at + 2, (uint16_t)(v >> 16));
}

// A word of the image, or 0 where the address lies outside it.
uint32_t flash_word(const Core &c, uint32_t addr) {
  uint32_t w = 0;
  if (addr >= kXipBase && zebimg::in_bounds(addr - kXipBase, 4, c.flash.size()))
    memcpy(&w, &c.flash[addr - kXipBase], 4);
  return w;
}

void flash_result(Core &c, const FlashStore::Result &r) {
  c.add_ns(r.ns);
  if (r.cut)
    c.power_cut(c.store.operations());
  else if (!r.error.empty())
    c.fault(r.error);
}

}  // namespace

std::string missing_rom_entry(uint16_t code) {
  const char name[2] = {(char)(code & 0xff), (char)(code >> 8)};
  return "the image looked up boot ROM entry '" + printable(std::string(name, 2)) +
         "', not provided";
}

std::vector<uint8_t> build_rom(Kind kind) {
  std::vector<uint8_t> b(kRomSize, 0);
  for (uint32_t s = 0; s < kRomStubCount; s++) put16(b, kRomStubs + 4 * s, kThumbBxLr);
  // The ROM's own vector table: a chip left in the ROM parks in a stub that stops the run.
  put32(b, 0x00, kRomSp);
  for (uint32_t v = 0x04; v < 0x10; v += 4) put32(b, v, stub_addr(kPark) | 1);
  b[0x10] = 'M';
  b[0x11] = 'u';
  if (kind == Kind::rp2040) {
    b[0x12] = 1;
    b[0x13] = 3;  // B2 silicon
    put16(b, 0x14, kFuncTable);
    put16(b, 0x16, kDataTable);
    put16(b, 0x18, (uint16_t)(stub_addr(kLookup) | 1));
    uint32_t at = kFuncTable;
    for (const RomFunction &f : kFunctions) {
      if (!on_chip(f, kind)) continue;
      put16(b, at, f.code);
      put16(b, at + 2, (uint16_t)(stub_addr(f.stub) | 1));
      at += 4;
    }
    put32(b, kDataTable, 0);
  } else {
    b[0x12] = 2;
    b[0x13] = 2;  // A2 silicon
    put16(b, 0x14, (uint16_t)(stub_addr(kLookupData) | 1));
    put16(b, 0x16, (uint16_t)(stub_addr(kLookup) | 1));
  }
  return b;
}

void boot_rom(Core &c) {
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; r++) c.set_reg(r, 0);
  c.set_reg(UC_ARM_REG_PRIMASK, 0);
  c.set_reg(UC_ARM_REG_CONTROL, 0);
  c.set_reg(UC_ARM_REG_LR, 0xffffffff);
  if (c.kind == Kind::rp2040) {
    // boot2, its CRC checked when the image was opened, runs from SRAM on the ROM's stack.
    c.write_mem(kBoot2Ram, c.flash.data(), kBoot2Size);
    c.initial_sp = flash_word(c, kXipBase + kBoot2Size);
    c.set_reg(UC_ARM_REG_SP, kRomSp);
    c.resume_at(kBoot2Ram);
    return;
  }
  Block &ppb = *c.m.ppb;
  ppb.bus_write(ppb.offset_of("VTOR"), c.vector_table, Op::Write);
  c.initial_sp = flash_word(c, c.vector_table);
  c.set_reg(UC_ARM_REG_SP, c.initial_sp);
  c.resume_at(flash_word(c, c.vector_table + 4) & ~1u);
}

void debugger_start(Core &c) {
  if (!c.entry) {
    c.fault("a start at the ELF entry needs an ELF image");
    return;
  }
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; r++) c.set_reg(r, 0);
  c.set_reg(UC_ARM_REG_LR, 0xffffffff);
  c.initial_sp = flash_word(c, c.vector_table);
  c.set_reg(UC_ARM_REG_SP, kRomSp);
  c.resume_at(c.entry);
}

void rom_call(Core &c, uint32_t addr) {
  Stub s = (Stub)((addr - kRomStubs) / 4);
  uint32_t r0 = c.reg(UC_ARM_REG_R0), r1 = c.reg(UC_ARM_REG_R1), r2 = c.reg(UC_ARM_REG_R2);
  static std::set<uint16_t> told;
  if (c.kind == Kind::rp2350 && s >= kConnect && s != kUsbBoot) {
    Block &ppb = *c.m.ppb;
    if ((ppb.peek(ppb.offset_of("CPACR")) & kCpacrCp7) != kCpacrCp7) {
      c.fault("a boot ROM flash function was called with coprocessor 7 closed (PPB.CPACR)");
      return;
    }
  }
  switch (s) {
    case kLookup: {
      uint16_t want = (uint16_t)(c.kind == Kind::rp2040 ? r1 : r0);
      bool arm = c.kind == Kind::rp2040 || (r1 & kRtFlagFuncArmSec);
      uint32_t found = 0;
      for (const RomFunction &f : kFunctions)
        if (f.code == want && arm && on_chip(f, c.kind)) found = stub_addr(f.stub) | 1;
      if (!found && told.insert(want).second)
        fprintf(stderr, "zeb-sim: %s\n", missing_rom_entry(want).c_str());
      c.set_reg(UC_ARM_REG_R0, found);
      return;
    }
    case kLookupData:
      c.set_reg(UC_ARM_REG_R0, 0);
      return;
    case kPark:
      c.fault("the core entered the boot ROM's vector table (a reset or fault with VTOR at 0)");
      return;
    case kConnect:
      // Every QSPI pad back to its reset value, whatever the image had set.
      c.m.pads_qspi->reset();
      return;
    case kFlush:
      return;
    case kUsbBoot:
      c.enter_bootsel("reset_to_usb_boot");
      return;
    case kReboot:
      if ((r0 & kRebootTypeMask) != kRebootTypeBootsel) {
        c.fault("reboot with flags " + std::to_string(r0) + ": only the BOOTSEL type is provided");
        return;
      }
      c.enter_bootsel("reboot");
      return;
    case kExitXip:
      c.set_xip(false);
      return;
    case kEnterXip:
      c.set_xip(true);
      return;
    case kErase:
      if (c.xip()) {
        c.fault("flash_range_erase called with XIP still on (no flash_exit_xip)");
        return;
      }
      flash_result(c, c.store.erase(c.flash, r0, r1));
      return;
    case kProgram: {
      if (c.xip()) {
        c.fault("flash_range_program called with XIP still on (no flash_exit_xip)");
        return;
      }
      if (r1 >= kXipBase && r1 < kXipBase + kFlashSize) {
        c.fault("flash_range_program from a source in flash, which is unreadable while XIP is off");
        return;
      }
      std::vector<uint8_t> data(r2 <= kSector ? r2 : 0);
      if (data.size() != r2 || !c.read_mem(r1, data.data(), data.size())) {
        c.fault("flash_range_program: the source at " + std::to_string(r1) + " is not readable");
        return;
      }
      flash_result(c, c.store.program(c.flash, r0, r2, [&](uint32_t i) { return data[i]; }));
      return;
    }
    default:
      c.fault("a call into the boot ROM at an address with no function");
  }
}

}  // namespace chip
