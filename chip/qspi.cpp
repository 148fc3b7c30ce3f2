// The RP2040's SSI as the firmware drives it by hand, and IO_QSPI's chip-select override.
#include "core.h"
#include "models.h"

namespace chip {

namespace {

constexpr uint8_t kReadUniqueId = 0x4B;
constexpr unsigned kDummyBytes = 4;
constexpr unsigned kIdBytes = 8;
constexpr size_t kFifoDepth = 16;
constexpr uint8_t kIdleBus = 0xFF;
// SR: transmit FIFO not full, transmit FIFO empty, receive FIFO not empty, receive FIFO full.
constexpr uint32_t kSrTfnf = 1u << 1, kSrTfe = 1u << 2, kSrRfne = 1u << 3, kSrRff = 1u << 4;
// IO_QSPI GPIO_QSPI_SS_CTRL.OUTOVER: 2 forces the pin low.
constexpr unsigned kOutoverLsb = 8;
constexpr uint32_t kOutoverMask = 3;
constexpr uint32_t kOutoverLow = 2;

}  // namespace

void Ssi::reset() {
  Block::reset();
  rx_.clear();
  selected_ = false;
  pos_ = 0;
}

void Ssi::select(bool low) {
  if (low && !selected_) pos_ = 0;
  selected_ = low;
}

uint8_t Ssi::flash_byte(uint8_t sent) {
  if (!selected_) return kIdleBus;
  unsigned at = pos_++;
  if (at == 0) {
    command_ = sent;
    return kIdleBus;
  }
  if (command_ != kReadUniqueId || at < 1 + kDummyBytes || at >= 1 + kDummyBytes + kIdBytes)
    return kIdleBus;
  unsigned i = at - 1 - kDummyBytes;
  return (uint8_t)(c_.config.chip_id >> (8 * (kIdBytes - 1 - i)));
}

uint32_t Ssi::read_reg(uint32_t offset) {
  if (offset == offset_of("DR0")) {
    if (rx_.empty()) {
      c_.fault("SSI.DR0 read with the receive FIFO empty");
      return 0;
    }
    uint8_t b = rx_.front();
    rx_.erase(rx_.begin());
    return b;
  }
  if (offset == offset_of("SR"))
    return kSrTfnf | kSrTfe | (rx_.empty() ? 0 : kSrRfne) | (rx_.size() >= kFifoDepth ? kSrRff : 0);
  if (offset == offset_of("RXFLR")) return (uint32_t)rx_.size();
  if (offset == offset_of("TXFLR")) return 0;
  return Block::read_reg(offset);
}

void Ssi::write_reg(uint32_t offset, uint32_t v, Op op) {
  if (offset != offset_of("DR0")) {
    Block::write_reg(offset, v, op);
    return;
  }
  if (!(peek(offset_of("SSIENR")) & 1)) {
    c_.fault("SSI.DR0 written while the SSI is disabled (SSIENR 0)");
    return;
  }
  if (c_.xip()) {
    c_.fault("SSI.DR0 written while XIP is on (no flash_exit_xip)");
    return;
  }
  if (rx_.size() >= kFifoDepth) {
    c_.fault("SSI receive FIFO overrun: more than 16 frames sent without reading them back");
    return;
  }
  rx_.push_back(flash_byte((uint8_t)v));
}

void IoQspi::write_reg(uint32_t offset, uint32_t v, Op op) {
  Block::write_reg(offset, v, op);
  if (ssi_ && offset == offset_of("GPIO_QSPI_SS_CTRL"))
    ssi_->select((peek(offset) >> kOutoverLsb & kOutoverMask) == kOutoverLow);
}

}  // namespace chip
