// The USB controller of both chips in device mode (RP2040 datasheet 4.1, RP2350 datasheet 12.7:
// the same controller, RP2350 adds MAIN_CTRL.PHY_ISO), with its 4 KiB DPRAM, and the host at the
// other end of the cable: a model of how Linux enumerates a full-speed CDC ACM device and then
// moves the serial port's bytes both ways.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "op.h"
#include "svd_table.h"
#include "usb_host.h"

namespace chip {

// What the USB model needs from the rest of the emulator.
class UsbSide {
 public:
  virtual ~UsbSide() = default;
  // Bytes the device sent on its bulk IN endpoint: the serial port's output, in order.
  virtual void usb_data(const uint8_t *p, size_t n) = 0;
  // The device broke a rule of USB 2.0, CDC or the controller: the run stops with this reason.
  virtual void usb_fault(const std::string &why) = 0;
};

class Usb {
 public:
  explicit Usb(UsbSide &side, bool rp2350) : side_(side), rp2350_(rp2350) { reset(); }

  // The block's reset (power-up, RESETS, watchdog): registers and DPRAM as after reset, the host
  // detached. The host's queued bytes and DTR are kept: they belong to the host, not the chip.
  void reset();

  // USBCTRL_REGS, offsets from the block's base; op is how the bus wrote (the atomic aliases).
  uint32_t reg_read(uint32_t offset);
  void reg_write(uint32_t offset, uint32_t value, Op op);
  // USBCTRL_DPRAM, offsets from 0; size 1, 2 or 4 bytes, naturally aligned.
  uint32_t dpram_read(uint32_t offset, unsigned size);
  void dpram_write(uint32_t offset, uint32_t value, unsigned size);

  // The host's turn at board time now_ns: attach once the device pulls D+ up, bus resets,
  // enumeration, class requests, bulk packets. Called whenever the firmware polls the controller
  // and at least once every 100 µs of board time.
  void poll(uint64_t now_ns);

  // The host's side of the serial port.
  void host_write(const uint8_t *p, size_t n);
  // Bytes handed to host_write that the device has not taken yet.
  size_t host_pending() const;
  // Opening the port sends SET_CONTROL_LINE_STATE with DTR and RTS, closing it without.
  void set_dtr(bool open);
  size_t line_pending() const { return host_.line_pending(); }
  // SET_LINE_CODING's rate, sent at the next opening or at once while the port is open.
  void set_baud(uint32_t baud) { host_.set_baud(baud); }
  const std::string &serial() const { return host_.serial(); }
  // Enumerated and configured by the host (SET_CONFIGURATION done).
  bool configured() const;

 private:
  bool pulled_up() const;
  // The SVD register at offset if the model keeps it, else null after a fault.
  const SvdReg *kept(uint32_t offset);

  UsbSide &side_;
  bool rp2350_;
  const SvdBlock *svd_ = nullptr;
  UsbCore core_{};
  UsbHost host_{core_, side_};
};

}  // namespace chip
