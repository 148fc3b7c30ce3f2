// Endpoint 0 control transfers, the CDC ACM class requests and the bulk data paths of the
// board's serial device (USB 2.0 chapter 9, CDC 1.2 and PSTN 1.2 for the class requests).
#include "cdc_device.h"

#include <string.h>

namespace usb {
namespace {

// bmRequestType fields (USB 2.0 table 9-2).
constexpr uint8_t kDirIn = 0x80;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeClass = 0x20;
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientDevice = 0;
constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kRecipientEndpoint = 2;

// Standard requests (USB 2.0 table 9-4).
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
constexpr uint16_t kFeatureEndpointHalt = 0;
constexpr uint16_t kMaxAddress = 127;

// PSTN 1.2 class requests (table 13).
constexpr uint8_t kSetLineCoding = 0x20;
constexpr uint8_t kGetLineCoding = 0x21;
constexpr uint8_t kSetControlLineState = 0x22;
constexpr uint8_t kSendBreak = 0x23;
constexpr uint16_t kLineCodingSize = 7;
constexpr uint16_t kLineStateDtr = 0x01;
constexpr uint16_t kLineStateRts = 0x02;

constexpr uint16_t kEpDirIn = 0x80;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

}  // namespace

void CdcDevice::on_bus_reset() {
  ep0_ = Ep0::kIdle;
  address_pending_ = false;
  port_.set_address(0);
  port_.enable_endpoints(false);
  configuration_ = 0;
  close_port();
  rx_.clear();
  rx_armed_ = false;
  tx_busy_ = false;
}

void CdcDevice::on_setup(const uint8_t *raw) {
  Setup s = {raw[0], raw[1], le16(raw + 2), le16(raw + 4), le16(raw + 6)};
  // A SETUP packet ends whatever control transfer was under way.
  ep0_ = Ep0::kIdle;
  ep0_data1_ = true;
  address_pending_ = false;
  request_length_ = s.length;
  bool handled = false;
  switch (s.request_type & kTypeMask) {
    case kTypeStandard:
      handled = standard_request(s);
      break;
    case kTypeClass:
      handled = class_request(s);
      break;
    default:
      break;
  }
  if (!handled) {
    ep0_ = Ep0::kIdle;
    port_.stall_ep0();
  }
}

bool CdcDevice::standard_request(const Setup &s) {
  const bool in = s.request_type & kDirIn;
  const uint8_t recipient = s.request_type & kRecipientMask;
  switch (recipient) {
    case kRecipientDevice:
      if (in && s.request == kGetDescriptor) return get_descriptor(s);
      if (in && s.request == kGetStatus) {
        // Bus powered, no remote wake-up.
        ep0_buf_[0] = ep0_buf_[1] = 0;
        reply(ep0_buf_, 2);
        return true;
      }
      if (in && s.request == kGetConfiguration) {
        ep0_buf_[0] = configuration_;
        reply(ep0_buf_, 1);
        return true;
      }
      if (!in && s.request == kSetAddress && s.value <= kMaxAddress && s.length == 0) {
        // The new address holds only after the status stage, which still uses the old one.
        address_ = (uint8_t)s.value;
        ack();
        address_pending_ = true;
        return true;
      }
      if (!in && s.request == kSetConfiguration && s.length == 0 &&
          (s.value == 0 || s.value == kConfigurationValue)) {
        set_configuration((uint8_t)s.value);
        ack();
        return true;
      }
      return false;
    case kRecipientInterface:
      if (!configured() || s.index >= kInterfaceCount) return false;
      if (in && s.request == kGetStatus) {
        ep0_buf_[0] = ep0_buf_[1] = 0;
        reply(ep0_buf_, 2);
        return true;
      }
      if (in && s.request == kGetInterface) {
        ep0_buf_[0] = 0;  // each interface has only its default setting
        reply(ep0_buf_, 1);
        return true;
      }
      if (!in && s.request == kSetInterface && s.value == 0) {
        ack();
        return true;
      }
      return false;
    case kRecipientEndpoint:
      if (!endpoint_known(s.index)) return false;
      if (in && s.request == kGetStatus) {
        ep0_buf_[0] = ep0_buf_[1] = 0;  // never halted
        reply(ep0_buf_, 2);
        return true;
      }
      if (!in && s.request == kClearFeature && s.value == kFeatureEndpointHalt) {
        // Clearing a halt restarts the endpoint's data toggle at DATA0.
        if (s.index == kDataEp) {
          rx_data1_ = false;
          if (rx_armed_) port_.receive(kDataEp, kBulkSize, rx_data1_);
        } else if (s.index == (kEpDirIn | kDataEp) && !tx_busy_) {
          tx_data1_ = false;
        }
        ack();
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool CdcDevice::endpoint_known(uint16_t address) const {
  if (address == 0 || address == kEpDirIn) return true;
  if (!configured()) return false;
  return address == (kEpDirIn | kNotifyEp) || address == kDataEp || address == (kEpDirIn | kDataEp);
}

bool CdcDevice::get_descriptor(const Setup &s) {
  const uint8_t type = (uint8_t)(s.value >> 8);
  const uint8_t index = (uint8_t)s.value;
  switch (type) {
    case kDescDevice:
      reply(kDeviceDescriptor, sizeof kDeviceDescriptor);
      return true;
    case kDescConfiguration:
      if (index != 0) return false;
      reply(kConfigurationDescriptor, sizeof kConfigurationDescriptor);
      return true;
    case kDescString: {
      size_t n = string_descriptor(index, ep0_buf_, sizeof ep0_buf_);
      if (n == 0) return false;
      reply(ep0_buf_, (uint16_t)n);
      return true;
    }
    default:
      // A full-speed-only device answers the device qualifier (and anything else) with STALL.
      return false;
  }
}

void CdcDevice::set_configuration(uint8_t value) {
  configuration_ = value;
  close_port();
  port_.enable_endpoints(value != 0);
  // Configuring restarts every data toggle at DATA0 and forgets packets in flight.
  rx_data1_ = false;
  tx_data1_ = false;
  rx_armed_ = false;
  tx_busy_ = false;
  if (value != 0) rx_arm_if_room();
}

bool CdcDevice::class_request(const Setup &s) {
  if ((s.request_type & kRecipientMask) != kRecipientInterface || s.index != kCommInterface)
    return false;
  const bool in = s.request_type & kDirIn;
  switch (s.request) {
    case kSetLineCoding:
      if (in || s.length != kLineCodingSize) return false;
      out_request_ = s.request;
      ep0_ = Ep0::kDataOut;
      port_.receive(0, kEp0Size, true);
      return true;
    case kGetLineCoding:
      if (!in) return false;
      ep0_buf_[0] = (uint8_t)coding_.rate;
      ep0_buf_[1] = (uint8_t)(coding_.rate >> 8);
      ep0_buf_[2] = (uint8_t)(coding_.rate >> 16);
      ep0_buf_[3] = (uint8_t)(coding_.rate >> 24);
      ep0_buf_[4] = coding_.stop_bits;
      ep0_buf_[5] = coding_.parity;
      ep0_buf_[6] = coding_.data_bits;
      reply(ep0_buf_, kLineCodingSize);
      return true;
    case kSetControlLineState:
      if (in || s.length != 0) return false;
      rts_ = s.value & kLineStateRts;
      if (s.value & kLineStateDtr) {
        dtr_ = true;
      } else {
        close_port();
        if (coding_.rate == kBootselBaud) bootsel_ = true;
      }
      ack();
      return true;
    case kSendBreak:
      if (in || s.length != 0) return false;
      ack();  // there is no UART behind the port to send a break on
      return true;
    default:
      return false;
  }
}

void CdcDevice::reply(const uint8_t *data, uint16_t n) {
  if (request_length_ == 0) {
    ack();
    return;
  }
  if (n > request_length_) n = request_length_;
  in_ptr_ = data;
  in_left_ = n;
  // A reply that ends on a packet boundary short of what the host asked for needs a zero-length
  // packet to tell the host it is complete.
  in_zlp_ = n < request_length_ && n % kEp0Size == 0;
  ep0_ = Ep0::kDataIn;
  in_next();
}

void CdcDevice::in_next() {
  uint16_t n = in_left_ < kEp0Size ? in_left_ : kEp0Size;
  port_.send(0, in_ptr_, n, ep0_data1_);
  ep0_data1_ = !ep0_data1_;
  in_ptr_ += n;
  in_left_ -= n;
  in_last_ = n < kEp0Size || (in_left_ == 0 && !in_zlp_);
}

void CdcDevice::ack() {
  ep0_ = Ep0::kStatusIn;
  port_.send(0, nullptr, 0, true);
}

void CdcDevice::on_in_done(uint8_t ep) {
  if (ep == 0) {
    if (ep0_ == Ep0::kDataIn) {
      if (in_last_) {
        ep0_ = Ep0::kStatusOut;
        port_.receive(0, kEp0Size, true);
      } else {
        in_next();
      }
    } else if (ep0_ == Ep0::kStatusIn) {
      ep0_ = Ep0::kIdle;
      if (address_pending_) {
        address_pending_ = false;
        port_.set_address(address_);
      }
    }
  } else if (ep == kDataEp && tx_busy_) {
    tx_busy_ = false;
    if (tx_.empty()) tx_stalled_ = false;
    tx_kick();
  }
}

void CdcDevice::on_out_done(uint8_t ep, const uint8_t *data, uint16_t n) {
  if (ep == 0) {
    if (ep0_ == Ep0::kDataOut) {
      if (out_request_ == kSetLineCoding && n >= kLineCodingSize) {
        coding_.rate = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                       (uint32_t)data[3] << 24;
        coding_.stop_bits = data[4];
        coding_.parity = data[5];
        coding_.data_bits = data[6];
        ack();
      } else {
        ep0_ = Ep0::kIdle;
        port_.stall_ep0();
      }
    } else if (ep0_ == Ep0::kStatusOut) {
      ep0_ = Ep0::kIdle;
    }
  } else if (ep == kDataEp && rx_armed_) {
    rx_armed_ = false;
    rx_data1_ = !rx_data1_;
    rx_.push(data, n);
    rx_arm_if_room();
  }
}

int CdcDevice::rx_read() {
  int c = rx_.pop();
  if (c >= 0) rx_arm_if_room();
  return c;
}

void CdcDevice::rx_arm_if_room() {
  // An OUT endpoint left unarmed answers NAK, which holds the host back instead of losing bytes.
  if (!configured() || rx_armed_ || rx_.room() < kBulkSize) return;
  rx_armed_ = true;
  port_.receive(kDataEp, kBulkSize, rx_data1_);
}

size_t CdcDevice::tx_write(const uint8_t *p, size_t n) {
  if (!open()) return 0;
  size_t k = tx_.push(p, n);
  tx_kick();
  return k;
}

void CdcDevice::tx_kick() {
  if (!configured() || tx_busy_) return;
  size_t n = tx_.pop(tx_packet_, sizeof tx_packet_);
  // A burst that ended with a full packet is closed with a zero-length one.
  if (n == 0 && !tx_zlp_due_) return;
  tx_zlp_due_ = n == kBulkSize;
  tx_busy_ = true;
  port_.send(kDataEp, tx_packet_, (uint16_t)n, tx_data1_);
  tx_data1_ = !tx_data1_;
}

void CdcDevice::close_port() {
  // What was queued for the last session must not reach the next one.
  dtr_ = false;
  tx_.clear();
  tx_zlp_due_ = false;
  tx_stalled_ = false;
}

}  // namespace usb
