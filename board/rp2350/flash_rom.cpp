// The RP2350's flash under the calibration store: read through XIP, erased and programmed by the
// boot ROM's flash functions from a RAM function with interrupts off. Also the ROM's reboot into
// USB boot mode.
#include <string.h>

#include "chip_variant.h"
#include "flash_store.h"
#include "heater_lines.h"
#include "qspi_pads.h"

namespace {

using flash_layout::kPageSize;
using flash_layout::kSectorSize;

// Boot ROM API (RP2350 datasheet 5.4, "locating the API functions"): the bytes 'M', 'u' at 0x10
// mark the ROM; the half-word at 0x16 points to rom_table_lookup(code, mask), which returns the
// entry of a function by its two-character code for the caller's kind (mask).
constexpr uintptr_t kRomMagic = 0x10;
constexpr uintptr_t kRomTableLookup = 0x16;
constexpr uint32_t RT_FLAG_FUNC_ARM_SEC = 0x0004;  // the caller is Arm code in Secure state

constexpr uint32_t rom_code(char a, char b) {
  return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8;
}

// The flash functions (RP2350 datasheet 5.4, "flash management"), as on the RP2040.
constexpr uint32_t kConnectInternalFlash = rom_code('I', 'F');
constexpr uint32_t kFlashExitXip = rom_code('E', 'X');
constexpr uint32_t kFlashRangeErase = rom_code('R', 'E');
constexpr uint32_t kFlashRangeProgram = rom_code('R', 'P');
constexpr uint32_t kFlashFlushCache = rom_code('F', 'C');
constexpr uint32_t kFlashEnterCmdXip = rom_code('C', 'X');
// reboot(flags, delay_ms, p0, p1) (RP2350 datasheet 5.4, "system information and reboot"): with
// the BOOTSEL type, p0 masks out USB boot interfaces and p1 sets an activity pin; NO_RETURN makes
// a successful call wait for the reset instead of returning.
constexpr uint32_t kReboot = rom_code('R', 'B');
constexpr uint32_t REBOOT_TYPE_BOOTSEL = 0x0002;
constexpr uint32_t REBOOT_NO_RETURN_ON_SUCCESS = 0x0100;
constexpr uint32_t kRebootDelayMs = 10;
// flash_range_erase uses this larger block command where a range covers whole blocks; a sector
// of the store never does, so the 4 KiB sector erase is what runs.
constexpr uint32_t kBlockSize = 1u << 16;
constexpr uint8_t kBlockEraseCmd = 0xD8;

// QMI, the flash's memory interface (RP2350 datasheet 12.14): window 0's read timing, format and
// command, which the boot ROM set up for XIP and flash_exit_xip replaces, and the direct mode's
// control, which flash_exit_xip turns on.
constexpr uintptr_t QMI_BASE = 0x400d0000;
constexpr uintptr_t QMI_DIRECT_CSR = QMI_BASE + 0x00;
constexpr uintptr_t QMI_M0_TIMING = QMI_BASE + 0x0c;
constexpr uintptr_t QMI_M0_RFMT = QMI_BASE + 0x10;
constexpr uintptr_t QMI_M0_RCMD = QMI_BASE + 0x14;
// M0_RFMT.PREFIX_LEN: set when every read sends its command byte, clear in continuous-read modes
// that rely on a state of the flash part which the erase or program has ended.
constexpr uint32_t QMI_M0_RFMT_PREFIX_LEN_BITS = 1u << 12;

// PPB CPACR, coprocessor access control (RP2350 datasheet 3.7.5, Cortex-M33 registers): the boot
// ROM's functions use the redundancy coprocessor (RCP), coprocessor 7, which must be open to them.
constexpr uintptr_t PPB_CPACR = 0xe000ed88;
constexpr uint32_t PPB_CPACR_CP7_BITS = 3u << 14;

using RomLookup = void *(*)(uint32_t code, uint32_t mask);
using RomVoid = void (*)();
using RomErase = void (*)(uint32_t addr, size_t count, uint32_t block_size, uint8_t block_cmd);
using RomProgram = void (*)(uint32_t addr, const uint8_t *data, size_t count);
using RomReboot = int (*)(uint32_t flags, uint32_t delay_ms, uint32_t p0, uint32_t p1);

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
  return lookup(code, RT_FLAG_FUNC_ARM_SEC);
}

inline __attribute__((always_inline)) volatile uint32_t &reg32(uintptr_t addr) {
  return *reinterpret_cast<volatile uint32_t *>(addr);
}

bool find_rom() {
  if (rom_looked_up) return rom_found;
  rom_looked_up = true;
  if (rom_hword(kRomMagic) != rom_code('M', 'u')) return false;
  reg32(PPB_CPACR) |= PPB_CPACR_CP7_BITS;
  asm volatile("dsb\n\tisb" ::: "memory");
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

// Runs from RAM: from flash_exit_xip until flash_enter_cmd_xip the flash cannot be read, so this
// function, its literals and everything it calls must lie outside it. `data` null: erase.
// What the ROM's calls change, and how each comes back:
// - connect_internal_flash puts the QSPI pads to their reset values: saved and written back.
//   It also gives the six QSPI pins to the QMI, which is what they carry since boot (the image
//   never selects another function for them).
// - flash_exit_xip turns the QMI's direct mode on and sets window 0 to a slow 03h read;
//   flash_enter_cmd_xip leaves a slow but safe 03h serial read with direct mode off. The direct
//   mode's control is written back; the boot ROM's own read mode of window 0 is put back when each
//   of its reads sends the command, so that it needs no state of the flash part. Window 1 (a second
//   chip select) is left alone by the ROM on a board that configures none, as this one.
__attribute__((section(".ramfunc"), noinline, long_call)) void rom_flash_op(uint32_t offset,
                                                                            const uint8_t *data) {
  QspiPads pads;
  qspi_pads_save(pads);
  uint32_t direct = reg32(QMI_DIRECT_CSR);
  uint32_t timing = reg32(QMI_M0_TIMING);
  uint32_t rfmt = reg32(QMI_M0_RFMT);
  uint32_t rcmd = reg32(QMI_M0_RCMD);
  rom.connect_internal_flash();
  rom.flash_exit_xip();
  if (data)
    rom.flash_range_program(offset, data, kPageSize);
  else
    rom.flash_range_erase(offset, kSectorSize, kBlockSize, kBlockEraseCmd);
  rom.flash_flush_cache();
  rom.flash_enter_cmd_xip();
  reg32(QMI_DIRECT_CSR) = direct;
  if (rfmt & QMI_M0_RFMT_PREFIX_LEN_BITS) {
    reg32(QMI_M0_TIMING) = timing;
    reg32(QMI_M0_RFMT) = rfmt;
    reg32(QMI_M0_RCMD) = rcmd;
  }
  qspi_pads_restore(pads);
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

void chip_reboot_to_bootsel() {
  if (!find_rom()) return;
  auto reboot = reinterpret_cast<RomReboot>(rom_func(kReboot));
  if (!reboot) return;
  heater_lines_safe();
  reboot(REBOOT_TYPE_BOOTSEL | REBOOT_NO_RETURN_ON_SUCCESS, kRebootDelayMs, 0, 0);
}
