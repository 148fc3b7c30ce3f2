// The USB controller's registers and DPRAM (RP2040 datasheet 4.1.4, RP2350 datasheet 12.7.5), in
// device mode only; the host behind them is in usb_host.cpp.
#include "usb.h"

#include <stdio.h>
#include <string.h>

namespace chip {

using namespace usbctrl;

namespace {

// The registers the model keeps; reset values and access types come from the SVD table.
struct Kept {
  uint32_t offset;
  uint32_t UsbCore::*field;
  uint32_t write_only;  // strobes, which read as zero and so are not stored
};

const Kept kKept[] = {
    {kAddrEndp, &UsbCore::addr_endp, 0},
    {kMainCtrl, &UsbCore::main_ctrl, 0},
    // RESET_BUS, RESUME, STOP_TRANS and START_TRANS.
    {kSieCtrl, &UsbCore::sie_ctrl, 0x3011},
    {kSieStatus, &UsbCore::sie_status, 0},
    {kBuffStatus, &UsbCore::buff_status, 0},
    {kEpStallArm, &UsbCore::ep_stall_arm, 0},
    {kUsbMuxing, &UsbCore::usb_muxing, 0},
    {kUsbPwr, &UsbCore::usb_pwr, 0},
};

const Kept *find_kept(uint32_t offset) {
  for (const Kept &k : kKept)
    if (k.offset == offset) return &k;
  return nullptr;
}

std::string not_modelled(uint32_t offset) {
  char buf[64];
  snprintf(buf, sizeof buf, "USBCTRL_REGS offset 0x%02X is not modelled", (unsigned)offset);
  return buf;
}

}  // namespace

uint32_t UsbCore::word(uint32_t offset) const {
  uint32_t v;
  memcpy(&v, dpram + offset, 4);
  return v;
}

void UsbCore::set_word(uint32_t offset, uint32_t value) { memcpy(dpram + offset, &value, 4); }

void Usb::reset() {
  svd_ = svd_block(rp2350_ ? Kind::rp2350 : Kind::rp2040, "USB");
  for (const Kept &k : kKept) {
    const SvdReg *r = svd_ ? svd_reg(*svd_, k.offset) : nullptr;
    core_.*k.field = r ? r->reset : 0;
  }
  memset(core_.dpram, 0, sizeof core_.dpram);
  host_.reset();
}

const SvdReg *Usb::kept(uint32_t offset) {
  if (!svd_) {
    side_.usb_fault("the SVD table has no USB block");
    return nullptr;
  }
  const SvdReg *r = find_kept(offset) ? svd_reg(*svd_, offset) : nullptr;
  if (!r) side_.usb_fault(not_modelled(offset));
  return r;
}

uint32_t Usb::reg_read(uint32_t offset) {
  if (!kept(offset)) return 0;
  uint32_t v = core_.*find_kept(offset)->field;
  if (offset == kSieStatus) {
    // The board is powered from the bus, so VBUS is there unless software overrides what is seen.
    const bool vbus = (core_.usb_pwr & kUsbPwrVbusDetectOverrideEn)
                          ? (core_.usb_pwr & kUsbPwrVbusDetect) != 0
                          : true;
    if (vbus) v |= kSieStatusVbusDetected;
    if (core_.connected) v |= kSieStatusConnected;
  }
  return v;
}

void Usb::reg_write(uint32_t offset, uint32_t value, Op op) {
  const SvdReg *r = kept(offset);
  if (!r) return;
  const Kept &k = *find_kept(offset);
  uint32_t &v = core_.*k.field;
  if (r->w1c) {
    // The aliases of a write-one-to-clear register: the SET alias writes ones, which clear. What
    // XOR and CLR do to such a register depends on the bus's read-modify-write, which is not
    // modelled.
    if (op == Op::Xor || op == Op::Clr) {
      side_.usb_fault(std::string("an XOR or CLR alias write to ") + r->name + " is not modelled");
      return;
    }
    if (value & r->readonly) {
      side_.usb_fault(std::string("a write of ones to read-only fields of ") + r->name);
      return;
    }
    v &= ~(value & r->w1c);
    return;
  }
  const uint32_t wr = r->writable & ~k.write_only;
  v = (v & ~wr) | (apply(v, value, op) & wr);
  if (offset == kMainCtrl && (v & kMainCtrlHostNDevice))
    side_.usb_fault("MAIN_CTRL.HOST_NDEVICE: host mode is not modelled");
}

uint32_t Usb::dpram_read(uint32_t offset, unsigned size) {
  if ((size != 1 && size != 2 && size != 4) || offset % size || offset >= kDpramSize) {
    side_.usb_fault("USBCTRL_DPRAM read of " + std::to_string(size) + " bytes at offset " +
                    std::to_string(offset) + " is unaligned or out of range");
    return 0;
  }
  uint32_t v = 0;
  for (unsigned i = 0; i < size; i++) v |= (uint32_t)core_.dpram[offset + i] << (8 * i);
  return v;
}

void Usb::dpram_write(uint32_t offset, uint32_t value, unsigned size) {
  if ((size != 1 && size != 2 && size != 4) || offset % size || offset >= kDpramSize) {
    side_.usb_fault("USBCTRL_DPRAM write of " + std::to_string(size) + " bytes at offset " +
                    std::to_string(offset) + " is unaligned or out of range");
    return;
  }
  for (unsigned i = 0; i < size; i++) core_.dpram[offset + i] = (uint8_t)(value >> (8 * i));
}

bool Usb::pulled_up() const {
  // The pull-up reaches the cable only from an enabled device-mode controller routed to the PHY,
  // and on RP2350 only once the PHY's isolation is lifted.
  const uint32_t m = core_.main_ctrl;
  if (!(m & kMainCtrlControllerEn) || (m & kMainCtrlHostNDevice)) return false;
  if (rp2350_ && (m & kMainCtrlPhyIso)) return false;
  return (core_.sie_ctrl & kSieCtrlPullupEn) && (core_.usb_muxing & kUsbMuxingToPhy);
}

void Usb::poll(uint64_t now_ns) { host_.poll(now_ns, pulled_up()); }

void Usb::host_write(const uint8_t *p, size_t n) { host_.write(p, n); }

size_t Usb::host_pending() const { return host_.pending(); }

void Usb::set_dtr(bool open) { host_.set_dtr(open); }

bool Usb::configured() const { return host_.configured(); }

}  // namespace chip
