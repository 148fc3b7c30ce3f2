// One emulated RP2040 or RP2350 running a board image on the Unicorn CPU engine: the memory map,
// the boot ROM stand-in, the peripheral models and the clock, behind the few calls through which
// a simulated board meets the chip's pins, SPI bus and USB port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "svd_table.h"

namespace chip {

// What the chip's pins, bus and port reach: the board around it. t_ns is the chip's time, in
// nanoseconds of board time since the machine was made.
class Wiring {
 public:
  virtual ~Wiring() = default;
  // The chip has started from its boot ROM: at power-up, or after a watchdog reboot.
  virtual void chip_boot(double t_ns, bool watchdog) = 0;
  // A line the chip drives through SIO: output enabled (else released) and its level.
  virtual void chip_gpio(double t_ns, int pin, bool oe, bool level) = 0;
  virtual void chip_spi_format(double t_ns, bool enabled, int cpol, int cpha, int bits,
                               uint32_t baud) = 0;
  // One frame on SPI0: the byte sent, and the byte the bus gave back.
  virtual uint8_t chip_spi_byte(double t_ns, uint8_t tx) = 0;
  // Bytes the device sent to the host over USB.
  virtual void chip_usb_out(double t_ns, const uint8_t *p, size_t n) = 0;
};

struct Config {
  std::string flash_dir;   // DIR/flash.bin keeps the flash store's region; empty: none kept
  bool skip_waits = true;  // busy waits on the timer jump ahead
  // A power cut at flash operation cut_op (1-based, erases and programs counted) after
  // cut_fraction of its bytes; 0: none.
  int cut_op = 0;
  double cut_fraction = 0;
  // A HardFault taken at this board time (seconds from power-up), as if the instruction then
  // about to run had faulted; negative: none. For tests of the firmware's fault handling.
  double fault_at_s = -1;
  // The chip's 64-bit unique ID: the RP2350's OTP chip ID rows, the RP2040's flash part's unique
  // ID (command 4Bh).
  uint64_t chip_id = 0xE6E5ED00C0FFEE01;
  // Started as a debugger would start a loaded ELF: at its entry point, without the boot ROM (no
  // VTOR, no XIP set-up by the ROM or boot2). ELF images only.
  bool start_at_entry = false;
  // The cycle profile of the functions named (ELF images only); empty: none.
  std::vector<std::string> profile_functions, profile_waits;
};

struct Stats {
  uint64_t instructions = 0;       // executed, counted as cycles
  uint64_t register_accesses = 0;  // peripheral register reads and writes
  uint64_t timer_reads = 0;        // of the timer's low word
  uint32_t scratch[4] = {};        // WATCHDOG.SCRATCH0..3, which the firmware keeps across reboots
  int reboots = 0;                 // watchdog reboots
  // The stack as measured: from the initial stack pointer (word-aligned) down to the limit the
  // ELF declares (__stack_limit), or to the start of SRAM when it declares none.
  uint32_t stack_top = 0;       // the initial stack pointer; 0: none in SRAM, nothing measured
  uint32_t stack_floor = 0;     // where the measurement stops
  bool stack_declared = false;  // stack_floor is the image's own __stack_limit
  uint32_t stack_size = 0;      // stack_top - stack_floor
  uint32_t stack_used = 0;      // the deepest the stack has been, in bytes
};

// The stack's line of a summary or profile: how deep, of how much, and what was measured.
std::string stack_text(const Stats &s);

class Core;

class Machine {
 public:
  // The image (ELF, UF2 or .bin of either chip), loaded and checked as the boot ROM would; null
  // with the reason in err when the ROM would refuse it or it cannot be read.
  static std::unique_ptr<Machine> open(const std::string &image, Wiring &w, const Config &c,
                                       std::string &err);
  ~Machine();

  Kind kind() const;
  // Powers the chip up and runs until the board time t_ns (or until it stops for good).
  void run_until(double t_ns);
  double now_ns() const;
  // Why the chip stopped for good ("" while it runs); power_cut() tells a cut made by a test.
  const std::string &stopped() const;
  bool power_cut() const;
  // The chip stopped because the image rebooted it into the boot ROM's USB boot mode.
  bool bootsel() const;

  // The host's side of the USB serial port.
  void host_write(const uint8_t *p, size_t n);
  size_t host_pending() const;
  // The host opened (true) or closed the port; every change reaches the device in its turn.
  void set_dtr(bool open);
  // Opens and closes of the port that the device has still to be told of.
  size_t host_line_pending() const;
  // The port's speed as the host sets it (SET_LINE_CODING): at the next opening, or at once while
  // the port is open.
  void set_baud(uint32_t baud);
  // The USB serial number the host read from the device; empty before enumeration.
  std::string usb_serial() const;
  bool usb_configured() const;

  Stats stats() const;
  // A peripheral register (SVD block and register names) as a debugger sees it: read and set
  // without side effects. False when the chip has no such register.
  bool peek_register(const std::string &block, const std::string &reg, uint32_t &v) const;
  bool poke_register(const std::string &block, const std::string &reg, uint32_t v);
  // The profile's table, with the stack and the counts of stats() in its head; empty without one.
  std::string profile_report() const;

 private:
  explicit Machine(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace chip
