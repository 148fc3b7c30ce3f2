// The RP2040's flash under the calibration store: read through XIP, erased and programmed by the
// boot ROM's flash functions from a RAM function with interrupts off. Also what else the boot ROM
// and the flash give the board: the flash part's unique ID, and the reboot into USB boot mode.
#include <string.h>

#include "chip_variant.h"
#include "flash_store.h"
#include "heater_lines.h"
#include "qspi_pads.h"
#include "regs/io_qspi.h"
#include "regs/ssi.h"

namespace {

using flash_layout::kPageSize;
using flash_layout::kSectorSize;

// Boot ROM contents (RP2040 datasheet 2.8.3): the bytes 'M', 'u' at 0x10 mark the ROM; the
// half-words at 0x14 and 0x18 point to the public function table and to
// rom_table_lookup(table, code), which finds a function by its two-character code.
constexpr uintptr_t kRomMagic = 0x10;
constexpr uintptr_t kRomFuncTable = 0x14;
constexpr uintptr_t kRomTableLookup = 0x18;

constexpr uint32_t rom_code(char a, char b) {
  return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8;
}

// The flash access functions (RP2040 datasheet 2.8.3.1.3).
constexpr uint32_t kConnectInternalFlash = rom_code('I', 'F');
constexpr uint32_t kFlashExitXip = rom_code('E', 'X');
constexpr uint32_t kFlashRangeErase = rom_code('R', 'E');
constexpr uint32_t kFlashRangeProgram = rom_code('R', 'P');
constexpr uint32_t kFlashFlushCache = rom_code('F', 'C');
constexpr uint32_t kFlashEnterCmdXip = rom_code('C', 'X');
// reset_to_usb_boot(gpio_activity_pin_mask, disable_interface_mask) (RP2040 datasheet 2.8.3.1.2).
constexpr uint32_t kResetToUsbBoot = rom_code('U', 'B');
// flash_range_erase uses this larger block command where a range covers whole blocks; a sector
// of the store never does, so the 4 KiB sector erase is what runs.
constexpr uint32_t kBlockSize = 1u << 16;
constexpr uint8_t kBlockEraseCmd = 0xD8;

using RomLookup = void *(*)(const uint16_t *table, uint32_t code);
using RomVoid = void (*)();
using RomErase = void (*)(uint32_t addr, size_t count, uint32_t block_size, uint8_t block_cmd);
using RomProgram = void (*)(uint32_t addr, const uint8_t *data, size_t count);
using RomUsbBoot = void (*)(uint32_t gpio_activity_pin_mask, uint32_t disable_interface_mask);

// In RAM (.bss): the RAM function reads them while the flash is unreadable.
struct Rom {
  RomVoid connect_internal_flash;
  RomVoid flash_exit_xip;
  RomErase flash_range_erase;
  RomProgram flash_range_program;
  RomVoid flash_flush_cache;
  RomVoid flash_enter_cmd_xip;
};
Rom rom;
bool rom_looked_up = false;
bool rom_found = false;

// A ROM half-word. The empty asm hides the constant address from the compiler, which would take
// an address this low for a null pointer plus an offset.
uint16_t rom_hword(uintptr_t addr) {
  asm("" : "+r"(addr));
  return *reinterpret_cast<const volatile uint16_t *>(addr);
}

void *rom_func(uint32_t code) {
  auto lookup = reinterpret_cast<RomLookup>(static_cast<uintptr_t>(rom_hword(kRomTableLookup)));
  auto table = reinterpret_cast<const uint16_t *>(static_cast<uintptr_t>(rom_hword(kRomFuncTable)));
  return lookup(table, code);
}

bool find_rom() {
  if (rom_looked_up) return rom_found;
  rom_looked_up = true;
  if (rom_hword(kRomMagic) != rom_code('M', 'u')) return false;
  rom.connect_internal_flash = reinterpret_cast<RomVoid>(rom_func(kConnectInternalFlash));
  rom.flash_exit_xip = reinterpret_cast<RomVoid>(rom_func(kFlashExitXip));
  rom.flash_range_erase = reinterpret_cast<RomErase>(rom_func(kFlashRangeErase));
  rom.flash_range_program = reinterpret_cast<RomProgram>(rom_func(kFlashRangeProgram));
  rom.flash_flush_cache = reinterpret_cast<RomVoid>(rom_func(kFlashFlushCache));
  rom.flash_enter_cmd_xip = reinterpret_cast<RomVoid>(rom_func(kFlashEnterCmdXip));
  rom_found = rom.connect_internal_flash && rom.flash_exit_xip && rom.flash_range_erase &&
              rom.flash_range_program && rom.flash_flush_cache && rom.flash_enter_cmd_xip;
  return rom_found;
}

inline __attribute__((always_inline)) volatile uint32_t &ssi(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t *>(SSI_BASE + offset);
}

// What the ROM's calls change, kept in RAM (on the RAM function's stack) across them.
struct XipState {
  QspiPads pads;
  uint32_t baud;
};

// The flash out of XIP for serial commands; inlined into the RAM functions.
inline __attribute__((always_inline)) void leave_xip(XipState &k) {
  qspi_pads_save(k.pads);
  k.baud = ssi(SSI_BAUDR_OFFSET);
  rom.connect_internal_flash();
  rom.flash_exit_xip();
}

// XIP back as the boot block left it.
inline __attribute__((always_inline)) void back_to_xip(const XipState &k) {
  rom.flash_flush_cache();
  rom.flash_enter_cmd_xip();
  ssi(SSI_SSIENR_OFFSET) = 0;
  ssi(SSI_BAUDR_OFFSET) = k.baud;
  ssi(SSI_SSIENR_OFFSET) = 1;
  qspi_pads_restore(k.pads);
}

// Runs from RAM: from flash_exit_xip until flash_enter_cmd_xip the flash cannot be read, so this
// function, its literals and everything it calls must lie outside it. `data` null: erase.
// What the ROM's calls change, and how each comes back:
// - connect_internal_flash puts the QSPI pads to their reset values: saved and written back.
//   It also gives the six QSPI pins to the SSI, which is what they carry since boot (the image
//   never selects another function for them).
// - flash_exit_xip and flash_enter_cmd_xip leave the SSI in the same 03h serial XIP read the boot
//   block set up, but with the ROM's own slower clock divider, which is put back.
__attribute__((section(".ramfunc"), noinline, long_call)) void rom_flash_op(uint32_t offset,
                                                                            const uint8_t *data) {
  XipState kept;
  leave_xip(kept);
  if (data)
    rom.flash_range_program(offset, data, kPageSize);
  else
    rom.flash_range_erase(offset, kSectorSize, kBlockSize, kBlockEraseCmd);
  back_to_xip(kept);
}

// The flash part's unique ID: command 4Bh, four dummy bytes, then the 64 bits (the ID of the
// Winbond parts of the board and of most others of the kind). Sent by hand through the SSI, which
// flash_exit_xip leaves in serial mode with 8-bit frames, chip select held low across the whole
// command; 13 bytes fit the 16-entry FIFOs, so all go out before any is read back. The same RAM
// rules and restoring as rom_flash_op.
constexpr uint8_t kReadUniqueIdCmd = 0x4B;
constexpr unsigned kUniqueIdDummyBytes = 4;
constexpr unsigned kUniqueIdFrames = 1 + kUniqueIdDummyBytes + 8;
// A byte takes well under a microsecond at the ROM's clock; this many polls is far beyond that.
constexpr unsigned kRxPolls = 100000;

inline __attribute__((always_inline)) volatile uint32_t &io_qspi_ss_ctrl() {
  return *reinterpret_cast<volatile uint32_t *>(IO_QSPI_GPIO_QSPI_SS_CTRL);
}

__attribute__((section(".ramfunc"), noinline, long_call)) void rom_read_unique_id(uint8_t *id) {
  XipState kept;
  leave_xip(kept);
  uint32_t ss = io_qspi_ss_ctrl();
  io_qspi_ss_ctrl() =
      (ss & ~IO_QSPI_GPIO_QSPI_SS_CTRL_OUTOVER_BITS) | IO_QSPI_GPIO_QSPI_SS_CTRL_OUTOVER_VALUE_LOW
                                                           << IO_QSPI_GPIO_QSPI_SS_CTRL_OUTOVER_LSB;
  for (unsigned i = 0; i < kUniqueIdFrames; i++) ssi(SSI_DR0_OFFSET) = i ? 0 : kReadUniqueIdCmd;
  for (unsigned i = 0; i < kUniqueIdFrames; i++) {
    unsigned polls = 0;
    while (!(ssi(SSI_SR_OFFSET) & SSI_SR_RFNE) && ++polls < kRxPolls) {
    }
    if (polls == kRxPolls) break;  // the ID stays all zeros
    uint8_t b = (uint8_t)ssi(SSI_DR0_OFFSET);
    if (i >= 1 + kUniqueIdDummyBytes) id[i - 1 - kUniqueIdDummyBytes] = b;
  }
  io_qspi_ss_ctrl() = ss;
  back_to_xip(kept);
}

// Only the store's sectors are ever changed, whatever a caller asks: never the image.
bool in_store(uint32_t offset, uint32_t size) {
  return offset >= flash_layout::kStoreOffset && offset + size <= flash_layout::kStoreEnd &&
         offset % size == 0;
}

void flash_op(uint32_t offset, const uint8_t *data) {
  if (!find_rom()) return;
  uint32_t primask;
  asm volatile("mrs %0, primask" : "=r"(primask));
  asm volatile("cpsid i" ::: "memory");
  rom_flash_op(offset, data);
  asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}

class RomFlash final : public FlashDevice {
 public:
  void read(uint32_t offset, uint8_t *dst, size_t n) override {
    memcpy(dst, reinterpret_cast<const void *>(flash_layout::kXipBase + offset), n);
  }
  void erase_sector(uint32_t offset) override {
    if (in_store(offset, kSectorSize)) flash_op(offset, nullptr);
  }
  void program_page(uint32_t offset, const uint8_t *data) override {
    if (in_store(offset, kPageSize) && data) flash_op(offset, data);
  }
};

}  // namespace

FlashDevice &board_flash() {
  static RomFlash flash;
  return flash;
}

void chip_unique_id(uint8_t id[8]) {
  uint8_t got[8] = {};
  if (find_rom()) {
    uint32_t primask;
    asm volatile("mrs %0, primask" : "=r"(primask));
    asm volatile("cpsid i" ::: "memory");
    rom_read_unique_id(got);
    asm volatile("msr primask, %0" ::"r"(primask) : "memory");
  }
  memcpy(id, got, sizeof got);
}

void chip_reboot_to_bootsel() {
  if (rom_hword(kRomMagic) != rom_code('M', 'u')) return;
  auto boot = reinterpret_cast<RomUsbBoot>(rom_func(kResetToUsbBoot));
  if (!boot) return;
  heater_lines_safe();
  boot(0, 0);  // no activity LED, both the drive and PICOBOOT offered
}
