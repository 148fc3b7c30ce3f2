// Inside the emulated chip: the Unicorn engine and its memory, the clock kept from the instruction
// count, the peripheral blocks on the bus, the boot ROM stand-in, and how a run stops.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "block.h"
#include "flash.h"
#include "machine.h"
#include "models.h"
#include "profile.h"
#include "usb.h"

namespace chip {

// Where the chip's memories are.
constexpr uint32_t kRomBase = 0x00000000;
constexpr uint32_t kRomSize = 0x8000;
constexpr uint32_t kXipBase = 0x10000000;
// The board's flash part holds 2 MiB: the XIP window above it answers nothing here (on the chip
// it repeats the part), so a stray read past the part is a fault.
constexpr uint32_t kFlashSize = 2u << 20;
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kDpramBase = 0x50100000;
// RP2350 OTP_DATA: the OTP's rows through the ECC decoder, 2 bytes a row (0x1EF0, in whole pages).
constexpr uint32_t kOtpDataBase = 0x40130000;
constexpr uint32_t kOtpDataSize = 0x2000;
constexpr uint32_t kDpramSize = 0x1000;

// What the boot ROM found in the image and starts it with.
struct BootImage {
  Kind kind = Kind::rp2350;
  std::vector<uint8_t> flash;       // from kXipBase, kFlashSize bytes
  uint32_t stack_floor = 0;         // the image's stack limit, when the ELF names it; else 0
  uint32_t vector_table = 0;        // RP2350: where the ROM launches the image from
  uint32_t wait_function = 0;       // busy_wait_until(uint64_t us), when the ELF names it; else 0
  uint32_t entry = 0;               // the ELF's entry point; 0 for other formats
  std::vector<Function> functions;  // the ELF's, for the profile
};

class Core : public UsbSide {
 public:
  Core(BootImage image, Wiring &w, const Config &c);
  ~Core() override;

  const Kind kind;
  Wiring &wiring;
  const Config config;

  // Puts the kept flash store into the flash; false with why.
  bool load_store(std::string &err);
  void run_until(double t_ns);
  const std::string &stopped() const { return stopped_; }
  bool cut() const { return cut_; }
  bool bootsel() const { return bootsel_; }

  // --- time ---
  double now_ns() const { return fold_ns_ + (double)(icount_ - fold_icount_) * cycle_ns_; }
  // An operation that takes time beyond its instructions (a SPI frame, a flash erase).
  void add_ns(double ns);
  void set_clk_sys(double hz);
  double clk_sys_hz() const { return 1e9 / cycle_ns_; }
  // A model needs the run to come back to it at t_ns (a crystal stable, a watchdog due).
  void wake_at(double t_ns);
  // The firmware read the timer: a busy wait on it is skipped forward.
  void timer_read();
  // Something the board or the host can see happened: no busy wait spans it.
  void activity() { activity_++; }
  // Every register read, to find a wait that no model will end.
  void note_read(uint32_t addr, uint32_t v);
  // The watchdog fired (or was triggered): the chip reboots at once.
  void watchdog_reboot_now();

  // --- faults ---
  // Stops the run for good with the reason, the PC and the address at fault.
  void fault(const std::string &why);
  void power_cut(int op);
  // The image asked the boot ROM for its USB boot mode: the chip leaves the firmware for good.
  void enter_bootsel(const std::string &how);
  uint32_t pc() const;
  // Where the next run starts (the boot ROM's jump into the image).
  void resume_at(uint32_t addr) { resume_ = addr; }
  uint32_t reg(int uc_reg) const;
  void set_reg(int uc_reg, uint32_t v);

  // --- memory for the ROM stand-in ---
  bool read_mem(uint32_t addr, void *p, size_t n);
  bool write_mem(uint32_t addr, const void *p, size_t n);
  // Flash readable by the core (XIP on) or not (between flash_exit_xip and flash_enter_cmd_xip).
  void set_xip(bool on);
  bool xip() const { return xip_; }

  // --- the models ---
  Models m;
  Usb usb;
  FlashStore store;
  std::vector<uint8_t> flash;

  // UsbSide
  void usb_data(const uint8_t *p, size_t n) override;
  void usb_fault(const std::string &why) override;

  // Host bytes and DTR are applied when the next slice starts.
  Stats stats() const;
  std::string profile_report() const;

 private:
  uc_engine *uc_ = nullptr;
  std::vector<uint8_t> rom_, sram_;
  // RP2350: OTP as read through OTP_DATA (read-only here): the chip ID rows, the rest unprogrammed.
  std::vector<uint8_t> otp_;
  std::vector<uc_hook> hooks_;
  bool xip_ = true;
  std::string stopped_;
  bool cut_ = false;
  bool bootsel_ = false;
  bool reboot_pending_ = false;
  uint32_t stack_floor_ = 0;
  uint32_t block_ = 0, resume_ = 0;  // the block running, and where to resume
  bool booted_ = false;

  // The clock: instructions counted per translated block, folded into fold_ns_ whenever the cycle
  // time changes or time is added.
  uint64_t icount_ = 0, fold_icount_ = 0, stop_icount_ = 0;
  double fold_ns_ = 0, cycle_ns_ = 0, target_ns_ = 0, wake_ns_ = 0;
  uint64_t total_icount_ = 0;
  // Busy waits: per PC of a timer read, the instruction count and the activity count then.
  uint64_t activity_ = 0, timer_reads_ = 0, accesses_ = 0;
  struct Spin {
    uint64_t icount = 0, activity = 0;
  };
  std::unordered_map<uint32_t, Spin> spins_;
  double spin_start_ns_ = -1;
  // The end of the timed wait the firmware is in (busy_wait_until's argument), or -1.
  uint32_t wait_function_;
  double wait_until_ns_ = -1;
  // The register read over and over with nothing else happening, and since when.
  struct Stuck {
    uint32_t addr = 0, value = 0;
    uint64_t activity = 0, timer_reads = 0;
    double since_ns = 0;
  } stuck_;
  double last_usb_poll_ns_ = 0;
  int reboots_ = 0;
  double fault_at_ns_ = -1;  // an injected HardFault still to come
  void take_hardfault();

  void power_up(bool watchdog);
  void map_memory();
  void map_block(Block &b);
  void fold();
  void recompute_stop();
  void paint_stack();
  void stack_span(Stats &s) const;
  uint32_t stack_used(const Stats &s) const;
  // PSM.WDSEL's XOSC field (the SVD's PSM block).
  uint32_t psm_xosc_bit() const { return kind == Kind::rp2040 ? 1u << 1 : 1u << 3; }

  static void on_block(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
  static void on_rom_call(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
  static bool on_bad_access(uc_engine *uc, uc_mem_type type, uint64_t addr, int size, int64_t value,
                            void *self);
  static void on_interrupt(uc_engine *uc, uint32_t intno, void *self);
  static void on_wait(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
  static void on_profile(uc_engine *uc, uint64_t addr, uint32_t size, void *self);
  std::unique_ptr<Profiler> profiler_;
  static uint64_t mmio_read(uc_engine *uc, uint64_t offset, unsigned size, void *block);
  static void mmio_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                         void *block);
  static uint64_t dpram_read(uc_engine *uc, uint64_t offset, unsigned size, void *self);
  static void dpram_write(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value,
                          void *self);

 public:
  const uint32_t vector_table;
  const uint32_t entry;  // the ELF's entry point; 0 when the image format has none
  // Set by the boot ROM stand-in: the image's own initial stack pointer.
  uint32_t initial_sp = 0;
};

}  // namespace chip
