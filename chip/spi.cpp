// SPI0, an Arm PrimeCell PL022 (RP2040 4.4, RP2350 12.3) as bus master in Motorola SPI format.
// A frame written to SSPDR is exchanged with the board at once and charged its time on the bus;
// the received frame waits in the 8-deep receive FIFO.
#include "core.h"
#include "usb.h"

namespace chip {

namespace {

constexpr size_t kFifoDepth = 8;
constexpr uint32_t kCr0Spo = 1u << 6, kCr0Sph = 1u << 7;
constexpr uint32_t kCr1Sse = 1u << 1, kCr1Ms = 1u << 2;
constexpr uint32_t kSrTfe = 1u << 0, kSrTnf = 1u << 1, kSrRne = 1u << 2, kSrRff = 1u << 3;
constexpr uint32_t kRisRor = 1u << 0;

}  // namespace

Spi::Spi(Core &c, int reset_bit) : Block(c, "SPI0", reset_bit) {
  cr0_ = offset_of("SSPCR0");
  cr1_ = offset_of("SSPCR1");
  dr_ = offset_of("SSPDR");
  sr_ = offset_of("SSPSR");
  cpsr_ = offset_of("SSPCPSR");
  ris_ = offset_of("SSPRIS");
  mis_ = offset_of("SSPMIS");
  icr_ = offset_of("SSPICR");
}

void Spi::reset() {
  Block::reset();
  rx_.clear();
  overrun_ = false;
  format_changed();
}

std::string Spi::unusable() const {
  return c_.m.clocks->peri_hz() > 0 ? "" : "clk_peri, SPI0's clock, is stopped";
}

double Spi::baud() const {
  Spi &self = const_cast<Spi &>(*this);
  uint32_t cpsdvsr = self.value(cpsr_) & 0xff;
  uint32_t scr = self.value(cr0_) >> 8 & 0xff;
  return cpsdvsr ? c_.m.clocks->peri_hz() / (cpsdvsr * (1.0 + scr)) : 0;
}

void Spi::format_changed() {
  uint32_t cr0 = value(cr0_);
  bool enabled = value(cr1_) & kCr1Sse;
  std::vector<uint32_t> f = {enabled, (cr0 & kCr0Spo) != 0, (cr0 & kCr0Sph) != 0, (cr0 & 0xf) + 1,
                             (uint32_t)(baud() + 0.5)};
  if (f == sent_format_) return;
  sent_format_ = f;
  c_.activity();
  c_.wiring.chip_spi_format(c_.now_ns(), f[0], (int)f[1], (int)f[2], (int)f[3], f[4]);
}

uint32_t Spi::read_reg(uint32_t offset) {
  if (offset == dr_) {
    if (rx_.empty()) {
      c_.fault("SPI0.SSPDR read with the receive FIFO empty");
      return 0;
    }
    uint32_t v = rx_.front();
    rx_.erase(rx_.begin());
    return v;
  }
  if (offset == sr_) {
    // Frames go out as they are written, so the transmit side is always empty and idle.
    return kSrTfe | kSrTnf | (rx_.empty() ? 0 : kSrRne) | (rx_.size() == kFifoDepth ? kSrRff : 0);
  }
  if (offset == ris_ || offset == mis_) return overrun_ ? kRisRor : 0;
  return value(offset);
}

void Spi::write_reg(uint32_t offset, uint32_t v, Op op) {
  if (offset == dr_) {
    uint32_t cr1 = value(cr1_);
    if (!(cr1 & kCr1Sse) || (cr1 & kCr1Ms)) {
      c_.fault("SPI0.SSPDR written while the block is not an enabled master");
      return;
    }
    uint32_t bits = (value(cr0_) & 0xf) + 1;
    double hz = baud();
    if (hz <= 0) {
      c_.fault("SPI0.SSPDR written with no bit rate set (SSPCPSR is 0)");
      return;
    }
    c_.activity();
    uint8_t rx = c_.wiring.chip_spi_byte(c_.now_ns(), (uint8_t)v);
    if (rx_.size() < kFifoDepth)
      rx_.push_back(rx);
    else
      overrun_ = true;  // the frame is lost, as on the chip
    c_.add_ns(bits * 1e9 / hz);
    return;
  }
  if (offset == icr_) {
    if (v & kRisRor) overrun_ = false;
    return;
  }
  store(offset, v, op);
  if (offset == cpsr_ && (value(offset) & 1))
    c_.fault("SPI0.SSPCPSR: the prescale divisor must be even");
  if (offset == cr0_ || offset == cr1_ || offset == cpsr_) format_changed();
}

// --- the USB controller's registers ---

void UsbRegs::reset() {
  Block::reset();
  usb_.reset();
}

std::string UsbRegs::unusable() const {
  return c_.m.clocks->usb_hz() > 0 ? "" : "clk_usb, the USB controller's clock, is stopped";
}

uint32_t UsbRegs::read_reg(uint32_t offset) {
  usb_.poll((uint64_t)c_.now_ns());
  return usb_.reg_read(offset);
}

void UsbRegs::write_reg(uint32_t offset, uint32_t v, Op op) { usb_.reg_write(offset, v, op); }

}  // namespace chip
