// RESETS, XOSC, the PLLs, CLOCKS and TICKS (RP2040 datasheet 2.14 to 2.18, RP2350 7.5 and 8.1 to
// 8.6): what the start-up code programs and the frequencies that follow from it.
#include <string>

#include "core.h"

namespace chip {

namespace {

constexpr double kXoscHz = 12e6;
// The ring oscillator's nominal frequency, which clk_ref and clk_sys run from out of the ROM.
constexpr double kRoscHzRp2040 = 6.5e6;
constexpr double kRoscHzRp2350 = 11e6;
constexpr uint32_t kXoscEnable = 0xfab, kXoscDisable = 0xd1e;
constexpr uint32_t kXoscStable = 1u << 31, kXoscEnabled = 1u << 12;
constexpr double kVcoMinHz = 750e6, kVcoMaxHz = 1600e6;
constexpr uint32_t kPllLock = 1u << 31;
constexpr uint32_t kPllPd = 1u << 0, kPllPostdivPd = 1u << 3, kPllVcoPd = 1u << 5;
constexpr uint32_t kClkEnable = 1u << 11, kClkEnabled = 1u << 28;
constexpr uint32_t kTicksEnable = 1u << 0, kTicksRunning = 1u << 1;

uint32_t bits(uint32_t v, unsigned lsb, unsigned width) { return (v >> lsb) & ((1u << width) - 1); }

}  // namespace

// --- RESETS ---

Resets::Resets(Core &c) : Block(c, "RESETS", -1) {
  reset_off_ = offset_of("RESET");
  done_off_ = offset_of("RESET_DONE");
  valid_ = svd_reg(svd(), reset_off_) ? svd_reg(svd(), reset_off_)->writable : 0;
}

void Resets::reset() {
  Block::reset();
  // The boot ROM has taken the flash's own pins out of reset to read the image; the rest stays
  // held until the firmware lets it go.
  uint32_t rom_released =
      1u << Models::reset_bit(kind_, "IO_QSPI") | 1u << Models::reset_bit(kind_, "PADS_QSPI");
  value(reset_off_) &= ~rom_released;
}

bool Resets::held(int bit) { return value(reset_off_) >> bit & 1; }

uint32_t Resets::read_reg(uint32_t offset) {
  // Each block comes out of reset at once.
  if (offset == done_off_) return ~value(reset_off_) & valid_;
  return value(offset);
}

void Resets::write_reg(uint32_t offset, uint32_t v, Op op) {
  uint32_t before = value(reset_off_);
  store(offset, v, op);
  uint32_t entered = value(reset_off_) & ~before;
  if (!entered) return;
  for (Block *b : c_.m.all)
    if (b->reset_bit() >= 0 && (entered >> b->reset_bit() & 1)) b->reset();
  c_.m.clocks->sources_changed();
  c_.m.update_pins(c_);
}

// --- XOSC ---

void Xosc::reset() {
  Block::reset();
  stable_at_ns_ = -1;
  seen_running_ = false;
}

bool Xosc::running() const { return stable_at_ns_ >= 0 && c_.now_ns() >= stable_at_ns_; }

uint32_t Xosc::read_reg(uint32_t offset) {
  uint32_t v = value(offset);
  if (offset == offset_of("STATUS")) {
    v &= ~(kXoscStable | kXoscEnabled);
    if (stable_at_ns_ >= 0) v |= kXoscEnabled;
    if (running()) v |= kXoscStable;
    // The crystal's start-up ends with time: the clocks fed by it change when it is seen.
    if (running() != seen_running_) {
      seen_running_ = running();
      c_.m.clocks->sources_changed();
    }
  }
  return v;
}

void Xosc::write_reg(uint32_t offset, uint32_t v, Op op) {
  store(offset, v, op);
  if (offset != offset_of("CTRL")) return;
  uint32_t enable = bits(value(offset), 12, 12);
  if (enable == kXoscEnable && stable_at_ns_ < 0) {
    uint32_t startup = value(offset_of("STARTUP"));
    double units = bits(startup, 0, 14) * (bits(startup, 20, 1) ? 4.0 : 1.0);
    stable_at_ns_ = c_.now_ns() + units * 256 / kXoscHz * 1e9;
    c_.wake_at(stable_at_ns_);
  } else if (enable == kXoscDisable) {
    stable_at_ns_ = -1;
  }
  c_.m.clocks->sources_changed();
}

// --- PLL_SYS, PLL_USB ---

double Pll::vco_hz() const {
  Pll &self = const_cast<Pll &>(*this);
  uint32_t refdiv = bits(self.value(offset_of("CS")), 0, 6);
  uint32_t fbdiv = bits(self.value(offset_of("FBDIV_INT")), 0, 12);
  // The PLLs' reference is the crystal.
  if (!refdiv || !c_.m.xosc->running()) return 0;
  return kXoscHz / refdiv * fbdiv;
}

bool Pll::locked() const {
  Pll &self = const_cast<Pll &>(*this);
  uint32_t pwr = self.value(offset_of("PWR"));
  double vco = vco_hz();
  return !(pwr & (kPllPd | kPllVcoPd)) && vco >= kVcoMinHz && vco <= kVcoMaxHz;
}

double Pll::out_hz() const {
  Pll &self = const_cast<Pll &>(*this);
  if (!locked() || (self.value(offset_of("PWR")) & kPllPostdivPd)) return 0;
  uint32_t prim = self.value(offset_of("PRIM"));
  uint32_t d1 = bits(prim, 16, 3), d2 = bits(prim, 12, 3);
  return d1 && d2 ? vco_hz() / d1 / d2 : 0;
}

uint32_t Pll::read_reg(uint32_t offset) {
  uint32_t v = value(offset);
  if (offset == offset_of("CS")) v = (v & ~kPllLock) | (locked() ? kPllLock : 0);
  return v;
}

void Pll::write_reg(uint32_t offset, uint32_t v, Op op) {
  uint32_t before = value(offset);
  bool vco_on = !(value(offset_of("PWR")) & (kPllPd | kPllVcoPd));
  store(offset, v, op);
  // The dividers before the VCO are set while it is powered down (datasheets, PLL programming).
  bool divider = offset == offset_of("FBDIV_INT") ||
                 (offset == offset_of("CS") && bits(before ^ value(offset), 0, 6));
  if (vco_on && divider && value(offset) != before)
    c_.fault(std::string(svd().name) +
             ": feedback or reference divider changed while the VCO runs");
  c_.m.clocks->sources_changed();
}

// --- CLOCKS ---

uint32_t Clocks::div_int(const char *reg) const {
  uint32_t v = const_cast<Clocks &>(*this).value(offset_of(reg));
  uint32_t i = v >> (kind_ == Kind::rp2040 ? 8 : 16);
  return i ? i : 1u << 16;
}

double Clocks::compute_ref() const {
  uint32_t ctrl = const_cast<Clocks &>(*this).value(offset_of("CLK_REF_CTRL"));
  double src = 0;
  switch (bits(ctrl, 0, 2)) {
    case 0:
      src = kind_ == Kind::rp2040 ? kRoscHzRp2040 : kRoscHzRp2350;
      break;
    case 2:
      src = c_.m.xosc->running() ? kXoscHz : 0;
      break;
    default:  // the aux sources and the low-power oscillator are not used by this board
      src = 0;
  }
  return src / div_int("CLK_REF_DIV");
}

double Clocks::compute_sys() const {
  uint32_t ctrl = const_cast<Clocks &>(*this).value(offset_of("CLK_SYS_CTRL"));
  double src = ref_;
  if (bits(ctrl, 0, 1)) {
    switch (bits(ctrl, 5, 3)) {
      case 0:
        src = c_.m.pll_sys->out_hz();
        break;
      case 1:
        src = c_.m.pll_usb->out_hz();
        break;
      default:
        src = 0;
    }
  }
  return src / div_int("CLK_SYS_DIV");
}

double Clocks::compute_peri() const {
  uint32_t ctrl = const_cast<Clocks &>(*this).value(offset_of("CLK_PERI_CTRL"));
  if (!(ctrl & kClkEnable)) return 0;
  double src = 0;
  switch (bits(ctrl, 5, 3)) {
    case 0:
      src = sys_;
      break;
    case 1:
      src = c_.m.pll_sys->out_hz();
      break;
    case 2:
      src = c_.m.pll_usb->out_hz();
      break;
    default:
      src = 0;
  }
  // The RP2040's clk_peri has no divider.
  return kind_ == Kind::rp2040 ? src : src / div_int("CLK_PERI_DIV");
}

double Clocks::compute_usb() const {
  uint32_t ctrl = const_cast<Clocks &>(*this).value(offset_of("CLK_USB_CTRL"));
  if (!(ctrl & kClkEnable)) return 0;
  double src = bits(ctrl, 5, 3) == 0 ? c_.m.pll_usb->out_hz() : 0;
  return src / div_int("CLK_USB_DIV");
}

void Clocks::sources_changed() {
  ref_ = compute_ref();
  sys_ = compute_sys();
  peri_ = compute_peri();
  usb_ = compute_usb();
  double hz = sys_;
  if (hz <= 0) {
    c_.fault("clk_sys has stopped: its source does not run");
    return;
  }
  if (hz != c_.clk_sys_hz()) c_.set_clk_sys(hz);
  c_.m.timer->rebase();
  c_.m.watchdog->rebase();
}

uint32_t Clocks::read_reg(uint32_t offset) {
  uint32_t v = value(offset);
  // The glitchless muxes report the source they run from, one-hot.
  if (offset == offset_of("CLK_REF_SELECTED"))
    return 1u << bits(value(offset_of("CLK_REF_CTRL")), 0, 2);
  if (offset == offset_of("CLK_SYS_SELECTED"))
    return 1u << bits(value(offset_of("CLK_SYS_CTRL")), 0, 1);
  if (kind_ == Kind::rp2350 &&
      (offset == offset_of("CLK_PERI_CTRL") || offset == offset_of("CLK_USB_CTRL")))
    v = (v & ~kClkEnabled) | (v & kClkEnable ? kClkEnabled : 0);
  return v;
}

void Clocks::write_reg(uint32_t offset, uint32_t v, Op op) {
  uint32_t before = value(offset);
  store(offset, v, op);
  uint32_t now = value(offset);
  // An aux mux is not glitchless: its source changes only while the clock does not use it.
  if (offset == offset_of("CLK_SYS_CTRL") && (before & 1) && bits(before ^ now, 5, 3))
    c_.fault("CLOCKS.CLK_SYS_CTRL: aux source changed while clk_sys runs from it");
  if ((offset == offset_of("CLK_PERI_CTRL") || offset == offset_of("CLK_USB_CTRL")) &&
      (before & kClkEnable) && (now & kClkEnable) && bits(before ^ now, 5, 3))
    c_.fault(std::string("CLOCKS.") +
             (offset == offset_of("CLK_PERI_CTRL") ? "CLK_PERI" : "CLK_USB") +
             "_CTRL: aux source changed while the clock runs");
  if (offset == offset_of("CLK_REF_CTRL") && bits(now, 0, 2) == 2 && !c_.m.xosc->running())
    c_.fault("CLOCKS.CLK_REF_CTRL: clk_ref switched to the crystal before it is stable");
  sources_changed();
}

// --- TICKS (RP2350) ---

double Ticks::hz(const char *gen) const {
  Ticks &self = const_cast<Ticks &>(*this);
  uint32_t ctrl = self.value(offset_of((std::string(gen) + "_CTRL").c_str()));
  uint32_t cycles = bits(self.value(offset_of((std::string(gen) + "_CYCLES").c_str())), 0, 9);
  if (!(ctrl & kTicksEnable) || !cycles) return 0;
  return c_.m.clocks->ref_hz() / cycles;
}

uint32_t Ticks::read_reg(uint32_t offset) {
  uint32_t v = value(offset);
  const std::string name = svd_reg(svd(), offset)->name;
  if (name.size() > 5 && name.compare(name.size() - 5, 5, "_CTRL") == 0)
    v = (v & ~kTicksRunning) | (v & kTicksEnable ? kTicksRunning : 0);
  return v;
}

void Ticks::write_reg(uint32_t offset, uint32_t v, Op op) {
  const std::string name = svd_reg(svd(), offset)->name;
  // A generator's count is loaded while it is stopped (datasheet, TICKS).
  if (name.size() > 7 && name.compare(name.size() - 7, 7, "_CYCLES") == 0) {
    std::string gen = name.substr(0, name.size() - 7);
    if (value(offset_of((gen + "_CTRL").c_str())) & kTicksEnable)
      c_.fault("TICKS." + name + " written while the generator runs");
  }
  store(offset, v, op);
  c_.m.timer->rebase();
  c_.m.watchdog->rebase();
}

}  // namespace chip
