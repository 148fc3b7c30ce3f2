// The peripheral models, one small class per block: clocks and resets (clocks.cpp), the timer and
// the watchdog (timer.cpp), the pins and SIO (pins.cpp), SPI0 (spi.cpp), and the blocks that
// only keep their registers.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "block.h"

namespace chip {

class Usb;

// Blocks held in reset until RESETS lets them go (RP2040 datasheet 2.14, RP2350 7.5).
class Resets : public Block {
 public:
  explicit Resets(Core &c);
  bool held(int bit);
  void reset() override;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  uint32_t reset_off_, done_off_, valid_;
};

// The crystal oscillator: stable a set number of 256-cycle units after it is enabled.
class Xosc : public Block {
 public:
  explicit Xosc(Core &c) : Block(c, "XOSC", -1) {}
  bool running() const;
  void reset() override;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  double stable_at_ns_ = -1;
  bool seen_running_ = false;
};

// PLL_SYS and PLL_USB: locked once powered with a VCO in range; their output feeds the clocks.
class Pll : public Block {
 public:
  Pll(Core &c, const char *name, int reset_bit) : Block(c, name, reset_bit) {}
  double out_hz() const;  // 0 while not locked or the post dividers are powered down

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  bool locked() const;
  double vco_hz() const;
};

// The clock generators the firmware sets: clk_ref, clk_sys (both glitchless), clk_peri, clk_usb.
class Clocks : public Block {
 public:
  explicit Clocks(Core &c) : Block(c, "CLOCKS", -1) {}
  double ref_hz() const { return ref_; }
  double sys_hz() const { return sys_; }
  double peri_hz() const { return peri_; }
  double usb_hz() const { return usb_; }
  // After a change of a source or a divider: the frequencies worked out again, clk_sys's to the
  // core's clock.
  void sources_changed();

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  uint32_t div_int(const char *reg) const;
  double compute_ref() const, compute_sys() const, compute_peri() const, compute_usb() const;
  double ref_ = 0, sys_ = 0, peri_ = 0, usb_ = 0;
};

// The tick generators (RP2350 TICKS; on the RP2040 the watchdog's TICK register): the timer and
// the watchdog count in ticks of clk_ref / CYCLES.
class Ticks : public Block {
 public:
  explicit Ticks(Core &c) : Block(c, "TICKS", -1) {}
  double timer_hz() const { return hz("TICK_TIMER0"); }
  double watchdog_hz() const { return hz("TICK_WATCHDOG"); }

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  double hz(const char *gen) const;
};

class Timer : public Block {
 public:
  Timer(Core &c, const char *name, int reset_bit);
  void reset() override;
  // The tick rate changed (or the tick stopped): the count so far is kept.
  void rebase();
  // When the count reaches ticks; -1 while the timer does not count.
  double ns_at(uint64_t ticks) const;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  uint64_t count() const;
  uint32_t rawl_, rawh_, lr_, hr_, hw_, lw_;
  uint64_t base_count_ = 0;
  double base_ns_ = 0, hz_ = 0;
  uint32_t latched_high_ = 0;
};

// The watchdog: a count-down in ticks that reboots the chip; its scratch registers and REASON
// survive the reboot. On the RP2040 it also holds the tick generator (TICK).
class Watchdog : public Block {
 public:
  explicit Watchdog(Core &c) : Block(c, "WATCHDOG", -1) {}
  void reset() override;
  // A watchdog reboot: everything but the scratch registers and the reason goes back to reset.
  void reboot_reset();
  double tick_hz() const;
  // Called when the core reaches a time it asked for: true when the chip is due to reboot.
  bool due();
  // The tick rate changed: the count left is kept.
  void rebase();

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  double due_ns_ = -1, hz_ = 0;
  void arm();
};

// Pads: a pad isolated (RP2350) or with its output disabled does not drive the pin.
class Pads : public Block {
 public:
  Pads(Core &c, int reset_bit) : Block(c, "PADS_BANK0", reset_bit) {}
  bool drives(int pin) const { return drives_ >> pin & 1; }
  void reset() override;

 protected:
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  uint64_t drives_ = 0;
  void update();
};

class IoBank : public Block {
 public:
  IoBank(Core &c, int reset_bit) : Block(c, "IO_BANK0", reset_bit) {}
  uint32_t funcsel(int pin) const { return func_[pin]; }
  void reset() override;

 protected:
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  uint8_t func_[32] = {};
  void update();
};

// SIO: the GPIO output and enable registers with their own set, clear and XOR registers, and
// the spin locks. No atomic aliases on this bus.
class Sio : public Block {
 public:
  explicit Sio(Core &c);
  bool aliases() const override { return false; }
  void reset() override;
  uint32_t out = 0, oe = 0;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  uint32_t locks_ = 0;
  enum Reg {
    kNone,
    kOut,
    kOutSet,
    kOutClr,
    kOutXor,
    kOe,
    kOeSet,
    kOeClr,
    kOeXor,
    kIn,
    kLockSt,
    kLock
  };
  std::vector<uint8_t> kinds_;  // per word offset below the spin locks' end
  uint32_t lock0_ = 0;
  Reg kind(uint32_t offset) const {
    return offset / 4 < kinds_.size() ? (Reg)kinds_[offset / 4] : kNone;
  }
};

// SPI0, an Arm PL022 in Motorola SPI format as bus master: each frame written is exchanged with
// the board at once and charged its time on the bus.
class Spi : public Block {
 public:
  Spi(Core &c, int reset_bit);
  void reset() override;
  std::string unusable() const override;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  std::vector<uint8_t> rx_;
  bool overrun_ = false;
  std::vector<uint32_t> sent_format_;
  uint32_t cr0_, cr1_, dr_, sr_, cpsr_, ris_, mis_, icr_;
  void format_changed();
  double baud() const;
};

// The USB controller's registers, served by the USB model.
class UsbRegs : public Block {
 public:
  UsbRegs(Core &c, Usb &u, int reset_bit) : Block(c, "USB", reset_bit), usb_(u) {}
  void reset() override;
  std::string unusable() const override;

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  Usb &usb_;
};

// A block whose registers are kept and nothing more.
// The RP2040's flash interface (SSI) driven by hand while XIP is off, and the flash part behind
// it as far as the firmware reaches it that way: the read-unique-ID command (4Bh, four dummy
// bytes, the 64-bit ID). The chip select is the one the firmware forces through IO_QSPI; other
// commands read back as the idle bus, all ones. Both FIFOs hold 16 frames.
class Ssi : public Block {
 public:
  explicit Ssi(Core &c) : Block(c, "SSI", -1) {}
  void reset() override;
  // IO_QSPI's chip-select override changed: low starts a command, anything else ends it.
  void select(bool low);

 protected:
  uint32_t read_reg(uint32_t offset) override;
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  uint8_t flash_byte(uint8_t sent);
  std::vector<uint8_t> rx_;
  bool selected_ = false;
  unsigned pos_ = 0;  // frames since the chip select went low
  uint8_t command_ = 0;
};

// IO_QSPI: kept, with the chip select's output override passed on to the SSI (RP2040).
class IoQspi : public Block {
 public:
  IoQspi(Core &c, int reset_bit, Ssi *ssi) : Block(c, "IO_QSPI", reset_bit), ssi_(ssi) {}

 protected:
  void write_reg(uint32_t offset, uint32_t v, Op op) override;

 private:
  Ssi *ssi_;
};

class Plain : public Block {
 public:
  Plain(Core &c, const char *name, int reset_bit, bool aliases = true)
      : Block(c, name, reset_bit), aliases_(aliases) {}
  bool aliases() const override { return aliases_; }

 private:
  bool aliases_;
};

struct Models {
  std::unique_ptr<Resets> resets;
  std::unique_ptr<Clocks> clocks;
  std::unique_ptr<Xosc> xosc;
  std::unique_ptr<Pll> pll_sys, pll_usb;
  std::unique_ptr<Ticks> ticks;  // RP2350 only
  std::unique_ptr<Timer> timer;
  std::unique_ptr<Watchdog> watchdog;
  std::unique_ptr<Pads> pads;
  std::unique_ptr<IoBank> io;
  std::unique_ptr<Sio> sio;
  std::unique_ptr<Spi> spi;
  std::unique_ptr<UsbRegs> usb;
  // Every block on the bus, the ones above and the plain ones.
  std::vector<std::unique_ptr<Block>> plain;
  Block *psm = nullptr, *ppb = nullptr, *pads_qspi = nullptr;
  // The block of that SVD name; null when the chip has none.
  Block *find(const std::string &name) const;
  std::vector<Block *> all;

  // The lines the chip drives: SIO where the pin's function is SIO and its pad drives it.
  void update_pins(Core &c);
  std::vector<int> sent_pins;  // per pin: -1 unknown, else oe * 2 + level

  // The blocks of the chip at the addresses of its SVD.
  void build(Core &c, Usb &usb);
  // RESETS bit of a block on this chip, by its RESETS field name.
  static int reset_bit(Kind k, const char *name);
};

}  // namespace chip
