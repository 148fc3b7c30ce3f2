// The USB controller's registers and DPRAM (RP2040 datasheet 4.1.4, RP2350 datasheet 12.7.5), in
// device mode only; the host behind them is in usb_host.cpp.
#include "usb.h"

#include <stdio.h>
#include <string.h>

namespace chip {

using namespace usbctrl;

namespace {

// A register the model keeps, for RP2040 then RP2350 as the SVD files' USB peripheral gives them.
// Write-only fields read as zero, so they are not stored.
struct RegInfo {
  uint32_t offset;
  const char *name;
  uint32_t UsbCore::*field;
  uint32_t reset[2];
  uint32_t writable[2];
  uint32_t readonly[2];
  uint32_t w1c[2];
  uint32_t write_only[2];
};

// clang-format off
const RegInfo kRegs[] = {
    {kAddrEndp, "ADDR_ENDP", &UsbCore::addr_endp,
     {0, 0}, {0x000F007F, 0x000F007F}, {0, 0}, {0, 0}, {0, 0}},
    {kMainCtrl, "MAIN_CTRL", &UsbCore::main_ctrl,
     {0, 0x4}, {0x80000003, 0x80000007}, {0, 0}, {0, 0}, {0, 0}},
    // RESET_BUS, RESUME, STOP_TRANS and START_TRANS are strobes.
    {kSieCtrl, "SIE_CTRL", &UsbCore::sie_ctrl,
     {0, 0x8000}, {0xFF07BF5F, 0xFF0FBF5F}, {0, 0}, {0, 0}, {0x3011, 0x3011}},
    {kSieStatus, "SIE_STATUS", &UsbCore::sie_status,
     {0, 0}, {0xFF0E0800, 0xFF8E1810}, {0x0001071D, 0x0001070D}, {0xFF0E0800, 0xFF8E1810},
     {0, 0}},
    {kBuffStatus, "BUFF_STATUS", &UsbCore::buff_status,
     {0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {0, 0}},
    {kEpStallArm, "EP_STALL_ARM", &UsbCore::ep_stall_arm,
     {0, 0}, {0x3, 0x3}, {0, 0}, {0, 0}, {0, 0}},
    {kUsbMuxing, "USB_MUXING", &UsbCore::usb_muxing,
     {0, 0x1}, {0xF, 0x8000001F}, {0, 0}, {0, 0}, {0, 0}},
    {kUsbPwr, "USB_PWR", &UsbCore::usb_pwr,
     {0, 0}, {0x3F, 0x3F}, {0, 0}, {0, 0}, {0, 0}},
};
// clang-format on

const RegInfo *find_reg(uint32_t offset) {
  for (const RegInfo &r : kRegs)
    if (r.offset == offset) return &r;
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
  const int chip = rp2350_;
  for (const RegInfo &r : kRegs) core_.*r.field = r.reset[chip];
  memset(core_.dpram, 0, sizeof core_.dpram);
  core_.connected = false;
  host_.reset();
}

uint32_t Usb::reg_read(uint32_t offset) {
  const RegInfo *r = find_reg(offset);
  if (!r) {
    side_.usb_fault(not_modelled(offset));
    return 0;
  }
  uint32_t v = core_.*r->field;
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
  const RegInfo *r = find_reg(offset);
  if (!r) {
    side_.usb_fault(not_modelled(offset));
    return;
  }
  const int chip = rp2350_;
  uint32_t &v = core_.*r->field;
  const uint32_t w1c = r->w1c[chip];
  if (w1c) {
    // The aliases of a write-one-to-clear register: the SET alias writes ones, which clear. What
    // XOR and CLR do to such a register depends on the bus's read-modify-write, which is not
    // modelled.
    if (op == Op::Xor || op == Op::Clr) {
      side_.usb_fault(std::string("an XOR or CLR alias write to ") + r->name + " is not modelled");
      return;
    }
    if (value & r->readonly[chip]) {
      side_.usb_fault(std::string("a write of ones to read-only fields of ") + r->name);
      return;
    }
    v &= ~(value & w1c);
    return;
  }
  const uint32_t wr = r->writable[chip] & ~r->write_only[chip];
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
