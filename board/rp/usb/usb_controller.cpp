// The register-level driver of the USB controller in device mode, polled (RP2040 datasheet 4.1,
// RP2350 datasheet USB section). Every endpoint is single-buffered with one 64-byte buffer.
#include <stddef.h>
#include <stdint.h>

#include "../chip_variant.h"
#include "cdc_device.h"
#include "usb_cdc.h"
#include "usb_regs.h"

namespace {

using namespace usb::regs;

// DPRAM buffers of the class endpoints (64-byte aligned, after endpoint 0's).
constexpr uint32_t kNotifyInBuffer = kDataBuffersOffset;
constexpr uint32_t kDataInBuffer = kDataBuffersOffset + 0x40;
constexpr uint32_t kDataOutBuffer = kDataBuffersOffset + 0x80;

// The datasheet asks for AVAILABLE to be set apart from, and a little after, the rest of the
// buffer control word when clk_sys runs faster than clk_usb, so that the controller never pairs
// the new AVAILABLE with a stale length or PID. This many clk_sys cycles covers more than three
// clk_usb cycles at the highest system clock either chip runs.
constexpr unsigned kAvailableDelayCycles = 12;

void short_delay() {
  for (unsigned i = 0; i < kAvailableDelayCycles; i++) __asm volatile("nop");
}

void write_buffer_control(uintptr_t address, uint32_t value) {
  reg(address) = value;
  short_delay();
  reg(address) = value | kBufCtrlAvailable;
}

uint32_t buffer_offset(uint8_t ep, bool in) {
  if (ep == 0) return kEp0BufferOffset;
  if (ep == usb::kNotifyEp) return kNotifyInBuffer;
  return in ? kDataInBuffer : kDataOutBuffer;
}

// DPRAM is accessed in whole aligned words only, which both chips support.
void copy_to_dpram(uint32_t offset, const uint8_t *p, uint16_t n) {
  volatile uint32_t *dst = &reg(kDpramBase + offset);
  for (uint16_t i = 0; i < n; i += 4) {
    uint32_t w = 0;
    for (uint16_t b = 0; b < 4 && i + b < n; b++) w |= (uint32_t)p[i + b] << (8 * b);
    dst[i / 4] = w;
  }
}

void copy_from_dpram(uint32_t offset, uint8_t *p, uint16_t n) {
  const volatile uint32_t *src = &reg(kDpramBase + offset);
  for (uint16_t i = 0; i < n; i += 4) {
    uint32_t w = src[i / 4];
    for (uint16_t b = 0; b < 4 && i + b < n; b++) p[i + b] = (uint8_t)(w >> (8 * b));
  }
}

class Controller final : public usb::UsbPort {
 public:
  void send(uint8_t ep, const uint8_t *data, uint16_t n, bool data1) override {
    if (n) copy_to_dpram(buffer_offset(ep, true), data, n);
    uint32_t bc = (n & kBufCtrlLengthMask) | kBufCtrlFull | kBufCtrlLast;
    if (data1) bc |= kBufCtrlPid1;
    write_buffer_control(ep_in_buffer_control(ep), bc);
  }

  void receive(uint8_t ep, uint16_t max, bool data1) override {
    uint32_t bc = max & kBufCtrlLengthMask;
    if (data1) bc |= kBufCtrlPid1;
    write_buffer_control(ep_out_buffer_control(ep), bc);
  }

  void stall_ep0() override {
    // STALL in the buffer control only takes effect on endpoint 0 together with EP_STALL_ARM,
    // which the controller clears when the next SETUP packet arrives.
    reg(kEpStallArm) = kEpStallArmEp0In | kEpStallArmEp0Out;
    reg(ep_in_buffer_control(0)) = kBufCtrlStall;
    reg(ep_out_buffer_control(0)) = kBufCtrlStall;
  }

  void set_address(uint8_t address) override { reg(kAddrEndp) = address & kAddrEndpAddressMask; }

  void enable_endpoints(bool on) override {
    const uint8_t eps[] = {usb::kNotifyEp, usb::kDataEp};
    for (uint8_t ep : eps) {
      reg(ep_in_control(ep)) = 0;
      reg(ep_out_control(ep)) = 0;
      reg(ep_in_buffer_control(ep)) = 0;
      reg(ep_out_buffer_control(ep)) = 0;
    }
    reg(kBuffStatus) = ~(buff_status_in(0) | buff_status_out(0));
    if (!on) return;
    const uint32_t common = kEpCtrlEnable | kEpCtrlInterruptPerBuff;
    reg(ep_in_control(usb::kNotifyEp)) =
        common | kEpTypeInterrupt << kEpCtrlEndpointTypeShift | kNotifyInBuffer;
    reg(ep_in_control(usb::kDataEp)) =
        common | kEpTypeBulk << kEpCtrlEndpointTypeShift | kDataInBuffer;
    reg(ep_out_control(usb::kDataEp)) =
        common | kEpTypeBulk << kEpCtrlEndpointTypeShift | kDataOutBuffer;
  }
};

Controller controller;
usb::CdcBuffers buffers;
usb::CdcDevice device(controller, buffers);

void handle_out(uint8_t ep) {
  uint8_t packet[usb::kBulkSize];
  uint16_t n = reg(ep_out_buffer_control(ep)) & kBufCtrlLengthMask;
  if (n > sizeof packet) n = sizeof packet;
  copy_from_dpram(buffer_offset(ep, false), packet, n);
  device.on_out_done(ep, packet, n);
}

}  // namespace

usb::CdcDevice &usb_cdc_device() { return device; }

void usb_cdc_init() {
  uint8_t id[usb::kChipIdSize];
  chip_unique_id(id);
  usb::set_serial_number(id);
  for (uintptr_t a = kDpramBase; a < kDpramBase + kDpramSize; a += 4) reg(a) = 0;
  // Internal PHY, with the pull-up driven by the controller.
  reg(kUsbMuxing) = kUsbMuxingToPhy | kUsbMuxingSoftcon;
  // The board is powered from the bus, so VBUS is present whenever the device runs.
  reg(kUsbPwr) = kUsbPwrVbusDetect | kUsbPwrVbusDetectOverrideEn;
  // Device mode; on RP2350 this also lifts the PHY isolation (PHY_ISO written as zero).
  reg(kMainCtrl) = kMainCtrlControllerEn;
  // Endpoint 0 reports each finished buffer in BUFF_STATUS, which the task polls.
  reg(kSieCtrl) = kSieCtrlEp0Int1Buf;
  reg(kSieStatus) = kSieStatusSetupRec | kSieStatusBusReset;
  reg(kBuffStatus) = ~0u;
  device.on_bus_reset();
  // The pull-up on D+ tells the host a full-speed device is attached.
  reg(kSieCtrl) = kSieCtrlEp0Int1Buf | kSieCtrlPullupEn;
}

void usb_cdc_task() {
  const uint32_t status = reg(kSieStatus);
  if (status & kSieStatusBusReset) {
    reg(kSieStatus) = kSieStatusBusReset;
    reg(kBuffStatus) = ~0u;
    device.on_bus_reset();
  }
  // Finished buffers before a new SETUP: they belong to the transfer that came before it.
  const uint32_t done = reg(kBuffStatus);
  if (done) {
    reg(kBuffStatus) = done;
    if (done & buff_status_out(0)) handle_out(0);
    if (done & buff_status_in(0)) device.on_in_done(0);
    if (done & buff_status_in(usb::kNotifyEp)) device.on_in_done(usb::kNotifyEp);
    if (done & buff_status_in(usb::kDataEp)) device.on_in_done(usb::kDataEp);
    if (done & buff_status_out(usb::kDataEp)) handle_out(usb::kDataEp);
  }
  if (status & kSieStatusSetupRec) {
    reg(kSieStatus) = kSieStatusSetupRec;
    uint8_t setup[8];
    copy_from_dpram(0, setup, sizeof setup);
    device.on_setup(setup);
  }
  if (device.bootsel_requested()) chip_reboot_to_bootsel();
}
