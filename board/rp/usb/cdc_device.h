// The CDC ACM device above the controller: endpoint 0 control transfers (standard and class
// requests), the line state, and the serial byte rings on the bulk endpoints. It holds no
// register access: the controller driver feeds it events and it answers through a UsbPort.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "byte_ring.h"
#include "usb_descriptors.h"
#include "usb_port.h"

namespace usb {

// PSTN 1.2 table 17, the 7-byte line coding structure.
struct LineCoding {
  uint32_t rate;
  uint8_t stop_bits;  // 0: 1, 1: 1.5, 2: 2
  uint8_t parity;     // 0: none
  uint8_t data_bits;
};

constexpr uint32_t kBootselBaud = 1200;

constexpr size_t kRxSize = 256;
constexpr size_t kTxSize = 512;

// The device's byte storage, kept apart so that it can live in zero-initialised memory.
struct CdcBuffers {
  uint8_t rx[kRxSize];
  uint8_t tx[kTxSize];
  uint8_t ep0[2 * kEp0Size];  // replies built on request (strings, status, line coding)
  uint8_t packet[kBulkSize];  // the bulk IN packet being handed to the controller
};

class CdcDevice {
 public:
  // Constant-initialised, so it is usable before any constructor of other files runs.
  constexpr CdcDevice(UsbPort &port, CdcBuffers &buffers)
      : port_(port),
        ep0_buf_(buffers.ep0),
        rx_(buffers.rx),
        tx_(buffers.tx),
        tx_packet_(buffers.packet) {}

  // Controller events. ep is the endpoint number without the direction bit.
  void on_bus_reset();
  void on_setup(const uint8_t setup[8]);
  void on_in_done(uint8_t ep);
  void on_out_done(uint8_t ep, const uint8_t *data, uint16_t n);

  bool configured() const { return configuration_ != 0; }
  // The host holds the port open while it keeps DTR set.
  bool open() const { return configured() && dtr_; }
  bool rts() const { return rts_; }
  const LineCoding &line_coding() const { return coding_; }
  // The host asked for the boot ROM's USB boot mode the way the board's Arduino core takes it:
  // the port set to kBootselBaud, then closed (DTR dropped). True once that request's status stage
  // is over, so that the host has its answer before the device goes.
  bool bootsel_requested() const { return bootsel_ && ep0_ == Ep0::kIdle; }

  size_t rx_available() const { return rx_.size(); }
  // The next received byte, or -1. Frees room, so a held-back OUT endpoint may be re-armed.
  int rx_read();

  // Queues up to n bytes for the host and starts sending; returns how many fitted. Bytes are
  // taken only while the port is open.
  size_t tx_write(const uint8_t *p, size_t n);
  size_t tx_room() const { return tx_.room(); }
  // Set when a writer gave up waiting for room; cleared once the host has taken every queued
  // byte, so that later writers drop at once instead of waiting again while it does not read.
  bool tx_stalled() const { return tx_stalled_; }
  void set_tx_stalled() { tx_stalled_ = true; }

 private:
  struct Setup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
  };
  enum class Ep0 : uint8_t { kIdle, kDataIn, kStatusOut, kDataOut, kStatusIn };

  bool standard_request(const Setup &s);
  bool class_request(const Setup &s);
  bool get_descriptor(const Setup &s);
  bool endpoint_known(uint16_t address) const;
  void set_configuration(uint8_t value);

  void reply(const uint8_t *data, uint16_t n);
  void ack();
  void in_next();

  void rx_arm_if_room();
  void tx_kick();
  void close_port();

  UsbPort &port_;

  Ep0 ep0_ = Ep0::kIdle;
  bool ep0_data1_ = true;
  uint16_t request_length_ = 0;
  const uint8_t *in_ptr_ = nullptr;
  uint16_t in_left_ = 0;
  bool in_zlp_ = false;   // the reply is shorter than asked for and a multiple of the packet size
  bool in_last_ = false;  // the packet now in flight ends the data stage
  uint8_t out_request_ = 0;
  bool address_pending_ = false;
  uint8_t address_ = 0;
  uint8_t (&ep0_buf_)[2 * kEp0Size];

  uint8_t configuration_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool bootsel_ = false;
  LineCoding coding_ = {115200, 0, 0, 8};

  ByteRing<kRxSize> rx_;
  bool rx_armed_ = false;
  bool rx_data1_ = false;

  ByteRing<kTxSize> tx_;
  uint8_t (&tx_packet_)[kBulkSize];
  bool tx_busy_ = false;
  bool tx_data1_ = false;
  bool tx_zlp_due_ = false;
  bool tx_stalled_ = false;
};

}  // namespace usb
