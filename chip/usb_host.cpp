// The host's side of the cable. Enumeration follows what Linux does for a full-speed device (two
// bus resets around the first device descriptor read, SET_ADDRESS, the descriptors, the strings
// with wLength 255, SET_CONFIGURATION), then what cdc_acm does when a program opens the tty. Each
// packet updates the buffer control word, BUFF_STATUS and SIE_STATUS as the controller's status
// phase does (RP2040 datasheet 4.1.2.6): after an IN packet AVAILABLE and FULL are cleared, after
// an OUT packet AVAILABLE is cleared, FULL set and LENGTH holds what came.
#include "usb_host.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "text.h"
#include "usb.h"

namespace chip {

using namespace usbctrl;

namespace {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
// Board time is precious, so both are far shorter than Linux's 100 ms debounce and 10 ms reset.
constexpr uint64_t kDebounceNs = 1 * kMs;
constexpr uint64_t kBusResetNs = 10 * kUs;
// The device may take this long after SET_ADDRESS's status stage to answer at the new address
// (USB 2.0 9.2.6.3).
constexpr uint64_t kSetAddressRecoveryNs = 2 * kMs;
// Linux gives a control request this long before it gives up.
constexpr uint64_t kControlTimeoutNs = 5000 * kMs;
// Line-state changes kept for a host that opens and closes the port faster than they are sent.
constexpr size_t kMaxLineChanges = 16;

constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kStandardOut = 0x00;
constexpr uint8_t kClassInterfaceOut = 0x21;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kSetLineCoding = 0x20;
constexpr uint8_t kSetControlLineState = 0x22;
constexpr uint16_t kDtrRts = 3;
// 115200 baud, one stop bit, no parity, 8 data bits.
const uint8_t kLineCoding[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8};

constexpr uint8_t kDescDevice = 1;
constexpr uint8_t kDescConfiguration = 2;
constexpr uint8_t kDescString = 3;
constexpr uint8_t kDescDeviceQualifier = 6;
constexpr uint8_t kEpTypeBulk = 2;
constexpr uint8_t kEpTypeInterrupt = 3;
constexpr uint32_t kFirstDataBuffer = 0x180;  // below: the control words and EP0's two buffers

}  // namespace

void UsbHost::reset() {
  phase_ = Phase::kDetached;
  step_ = Step::kDevice64;
  ctl_ = Control{};
  address_ = 0;
  ep0_size_ = 64;
  config_value_ = 0;
  config_total_ = 0;
  comm_interface_ = 0;
  language_ = 0;
  strings_.clear();
  bulk_in_ = bulk_out_ = notify_ = Endpoint{};
  configured_ = false;
  line_open_ = false;
  line_baud_ = 0;
  // Opened and closed before this enumeration: the new device sees only where the port is now.
  line_changes_.clear();
  out_turn_ = false;
  core_.connected = false;
}

void UsbHost::set_dtr(bool open) {
  if (open == want_open_) return;
  want_open_ = open;
  // A host that keeps opening and closing faster than the device takes the requests: the
  // oldest changes still go in order, and a pair at the end is dropped to keep the queue short,
  // which leaves the port where the host left it.
  if (line_changes_.size() >= kMaxLineChanges)
    line_changes_.pop_back();
  else
    line_changes_.push_back(open);
}

size_t UsbHost::line_pending() const {
  const bool under_way =
      ctl_.stage != Stage::kDone && (step_ == Step::kLineState || step_ == Step::kLineCoding);
  size_t queued = line_changes_.size();
  if (!queued && configured_ && want_open_ != line_open_) queued = 1;
  return queued + (under_way ? 1 : 0);
}

void UsbHost::fail(const std::string &why) {
  if (phase_ == Phase::kFailed) return;
  phase_ = Phase::kFailed;
  side_.usb_fault(why);
}

void UsbHost::poll(uint64_t now, bool pulled_up) {
  if (phase_ == Phase::kFailed) return;
  if (!pulled_up) {
    if (phase_ != Phase::kDetached) reset();
    return;
  }
  switch (phase_) {
    case Phase::kDetached:
      phase_ = Phase::kDebounce;
      since_ = now;
      return;
    case Phase::kDebounce:
      if (now - since_ >= kDebounceNs) bus_reset(now);
      return;
    case Phase::kBusReset:
      if (core_.sie_status & kSieStatusBusReset) {
        if (now - since_ > kControlTimeoutNs)
          fail("the device did not clear SIE_STATUS.BUS_RESET within 5 s of a bus reset");
      } else if (now - since_ >= kBusResetNs) {
        phase_ = Phase::kRunning;
      }
      return;
    case Phase::kRecovery:
      if (now - since_ < kSetAddressRecoveryNs) return;
      phase_ = Phase::kRunning;
      if ((core_.addr_endp & 0x7F) != address_)
        fail(
            strf("ADDR_ENDP holds address %u 2 ms after SET_ADDRESS(%u) ended: the device did "
                 "not take its new address",
                 (unsigned)(core_.addr_endp & 0x7F), address_));
      return;
    case Phase::kRunning:
      break;
    case Phase::kFailed:
      return;
  }
  if (ctl_.stage != Stage::kDone) {
    if (control_step(now)) return;
  } else if (start_next(now)) {
    return;
  }
  if (!line_open_ || phase_ != Phase::kRunning) return;
  // cdc_acm keeps its reads and the notification read pending only while the tty is open.
  out_turn_ = !out_turn_;
  bool done = out_turn_ ? give_out(bulk_out_) || take_in(bulk_in_, true)
                        : take_in(bulk_in_, true) || give_out(bulk_out_);
  if (!done) take_in(notify_, false);
}

void UsbHost::bus_reset(uint64_t now) {
  phase_ = Phase::kBusReset;
  since_ = now;
  core_.sie_status |= kSieStatusBusReset;
  core_.connected = true;
  address_ = 0;
}

bool UsbHost::address_ok(const char *when) {
  const unsigned held = core_.addr_endp & 0x7F;
  if (held == address_) return true;
  if (ctl_.setup[1] == kSetAddress && ctl_.stage == Stage::kStatusIn)
    fail(strf("ADDR_ENDP took address %u before the status stage of %s ended", held,
              ctl_.what.c_str()));
  else
    fail(strf("ADDR_ENDP holds address %u but the host addresses %u (%s)", held, address_, when));
  return false;
}

void UsbHost::start(uint64_t now, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                    uint16_t length, std::string what, const uint8_t *out, bool stall_ok) {
  ctl_ = Control{};
  ctl_.what = std::move(what);
  const uint8_t setup[8] = {type,
                            request,
                            (uint8_t)value,
                            (uint8_t)(value >> 8),
                            (uint8_t)index,
                            (uint8_t)(index >> 8),
                            (uint8_t)length,
                            (uint8_t)(length >> 8)};
  memcpy(ctl_.setup, setup, 8);
  if (!address_ok(ctl_.what.c_str())) return;
  if (out) ctl_.data.assign(out, out + length);
  ctl_.stall_ok = stall_ok;
  ctl_.since = now;
  if (length == 0)
    ctl_.stage = Stage::kStatusIn;
  else
    ctl_.stage = (type & 0x80) ? Stage::kDataIn : Stage::kDataOut;
  memcpy(core_.dpram, setup, 8);
  core_.sie_status |= kSieStatusSetupRec;
  // A SETUP packet lifts a STALL on endpoint 0.
  core_.ep_stall_arm = 0;
}

bool UsbHost::start_next(uint64_t now) {
  char what[48];
  switch (step_) {
    case Step::kDevice64:
      start(now, kStandardIn, kGetDescriptor, kDescDevice << 8, 0, 64,
            "GET_DESCRIPTOR(device, 64)");
      return true;
    case Step::kSecondReset:
      step_ = Step::kSetAddress;
      bus_reset(now);
      return true;
    case Step::kSetAddress:
      snprintf(what, sizeof what, "SET_ADDRESS(%u)", next_address_);
      start(now, kStandardOut, kSetAddress, next_address_, 0, 0, what);
      return true;
    case Step::kDevice18:
      start(now, kStandardIn, kGetDescriptor, kDescDevice << 8, 0, 18,
            "GET_DESCRIPTOR(device, 18)");
      return true;
    case Step::kQualifier:
      start(now, kStandardIn, kGetDescriptor, kDescDeviceQualifier << 8, 0, 10,
            "GET_DESCRIPTOR(device qualifier)", nullptr, true);
      return true;
    case Step::kConfigHead:
      start(now, kStandardIn, kGetDescriptor, kDescConfiguration << 8, 0, 9,
            "GET_DESCRIPTOR(configuration, 9)");
      return true;
    case Step::kConfigAll:
      snprintf(what, sizeof what, "GET_DESCRIPTOR(configuration, %u)", config_total_);
      start(now, kStandardIn, kGetDescriptor, kDescConfiguration << 8, 0, config_total_, what);
      return true;
    case Step::kLanguages:
      start(now, kStandardIn, kGetDescriptor, kDescString << 8, 0, 255, "GET_DESCRIPTOR(string 0)");
      return true;
    case Step::kStrings:
      if (strings_.empty()) {
        step_ = Step::kSetConfiguration;
        return start_next(now);
      }
      snprintf(what, sizeof what, "GET_DESCRIPTOR(string %u)", strings_.front());
      start(now, kStandardIn, kGetDescriptor, kDescString << 8 | strings_.front(), language_, 255,
            what);
      return true;
    case Step::kSetConfiguration:
      snprintf(what, sizeof what, "SET_CONFIGURATION(%u)", config_value_);
      start(now, kStandardOut, kSetConfiguration, config_value_, 0, 0, what);
      return true;
    case Step::kIdle:
      return start_line_request(now);
    case Step::kLineCoding: {
      uint8_t coding[sizeof kLineCoding];
      memcpy(coding, kLineCoding, sizeof coding);
      for (int i = 0; i < 4; i++) coding[i] = (uint8_t)(want_baud_ >> (8 * i));
      snprintf(what, sizeof what, "SET_LINE_CODING(%u baud)", want_baud_);
      start(now, kClassInterfaceOut, kSetLineCoding, 0, comm_interface_, sizeof coding, what,
            coding);
      return true;
    }
    case Step::kLineState:
      break;
  }
  return false;
}

// What the host sends once the device is configured: a new speed before a closing that followed
// it, then the next change of the line state in its turn, else the port's state (a device newly
// enumerated).
bool UsbHost::start_line_request(uint64_t now) {
  if (line_open_ && want_baud_ != line_baud_) {
    step_ = Step::kLineCoding;
    return start_next(now);
  }
  while (!line_changes_.empty() && line_changes_.front() == line_open_) line_changes_.pop_front();
  bool open = want_open_;
  if (!line_changes_.empty()) {
    open = line_changes_.front();
    line_changes_.pop_front();
  }
  if (open == line_open_) return false;
  step_ = Step::kLineState;
  char what[48];
  snprintf(what, sizeof what, "SET_CONTROL_LINE_STATE(%u)", open ? kDtrRts : 0);
  start(now, kClassInterfaceOut, kSetControlLineState, open ? kDtrRts : 0, comm_interface_, 0,
        what);
  return true;
}

bool UsbHost::control_step(uint64_t now) {
  Control &c = ctl_;
  const bool in = c.stage == Stage::kDataIn || c.stage == Stage::kStatusIn;
  const uint32_t at = ep_buffer_control(0, in);
  const uint32_t bc = core_.word(at);
  if ((bc & kBufStall) && (core_.ep_stall_arm & (in ? 1u : 2u))) {
    c.stalled = true;
    c.stage = Stage::kDone;
    finished(now);
    return true;
  }
  const uint32_t state = bc & (kBufAvailable | kBufFull);
  if (state != (in ? kBufAvailable | kBufFull : kBufAvailable)) {
    if (now - c.since > kControlTimeoutNs) fail(c.what + ": the device did not answer within 5 s");
    return false;
  }
  const char *stage = c.stage == Stage::kDataIn || c.stage == Stage::kDataOut ? "data" : "status";
  if (!address_ok(c.what.c_str())) return true;
  const bool data1 = c.stage == Stage::kStatusIn || c.stage == Stage::kStatusOut || c.data1;
  if (((bc & kBufPid1) != 0) != data1) {
    fail(strf("%s: EP0 %s in the %s stage is armed as DATA%d, expected DATA%d", c.what.c_str(),
              in ? "IN" : "OUT", stage, !data1, data1));
    return true;
  }
  const unsigned len = bc & kBufLength;
  const unsigned wlength = le16(c.setup + 6);
  c.since = now;
  c.data1 = !c.data1;
  switch (c.stage) {
    case Stage::kDataIn:
      if (len > ep0_size_) {
        fail(strf("%s: a %u-byte packet on EP0 exceeds bMaxPacketSize0 %u", c.what.c_str(), len,
                  ep0_size_));
        return true;
      }
      if (c.data.size() + len > wlength) {
        fail(strf("%s: the device sent %zu bytes, more than wLength %u", c.what.c_str(),
                  c.data.size() + len, wlength));
        return true;
      }
      c.data.insert(c.data.end(), core_.dpram + kEp0Buffer, core_.dpram + kEp0Buffer + len);
      core_.set_word(at, bc & ~(kBufAvailable | kBufFull | kBufReset));
      buffer_done(0, true, bc);
      if (len < ep0_size_ || c.data.size() == wlength) c.stage = Stage::kStatusOut;
      return true;
    case Stage::kStatusOut:
      core_.set_word(at, (bc & ~(kBufAvailable | kBufLength | kBufReset)) | kBufFull);
      buffer_done(0, false, bc);
      c.stage = Stage::kDone;
      finished(now);
      return true;
    case Stage::kDataOut: {
      const size_t n = std::min<size_t>(c.data.size() - c.sent, ep0_size_);
      if (n > len) {
        fail(strf("%s: EP0 OUT is armed for %u bytes, the packet has %zu", c.what.c_str(), len, n));
        return true;
      }
      memcpy(core_.dpram + kEp0Buffer, c.data.data() + c.sent, n);
      core_.set_word(at, (bc & ~(kBufAvailable | kBufLength | kBufReset)) | kBufFull | n);
      buffer_done(0, false, bc);
      c.sent += n;
      if (c.sent == c.data.size()) c.stage = Stage::kStatusIn;
      return true;
    }
    case Stage::kStatusIn:
      if (len != 0) {
        fail(strf("%s: the status stage packet has %u bytes, expected none", c.what.c_str(), len));
        return true;
      }
      core_.set_word(at, bc & ~(kBufAvailable | kBufFull | kBufReset));
      buffer_done(0, true, bc);
      c.stage = Stage::kDone;
      finished(now);
      return true;
    case Stage::kDone:
      break;
  }
  return false;
}

void UsbHost::finished(uint64_t now) {
  const Control &c = ctl_;
  if (c.stalled && !c.stall_ok) return fail(c.what + ": the device answered with STALL");
  // A full-speed-only device must refuse the device qualifier (USB 2.0 9.6.2).
  if (!c.stalled && c.stall_ok)
    return fail(c.what + " was answered; a full-speed-only device must answer with STALL");
  const std::vector<uint8_t> &d = c.data;
  switch (step_) {
    case Step::kDevice64:
      if (d.size() < 8)
        return fail(strf("%s returned %zu bytes, fewer than the 8 that hold bMaxPacketSize0",
                         c.what.c_str(), d.size()));
      if (d[7] != 8 && d[7] != 16 && d[7] != 32 && d[7] != 64)
        return fail(strf("device descriptor: bMaxPacketSize0 %u, expected 8, 16, 32 or 64", d[7]));
      ep0_size_ = d[7];
      step_ = Step::kSecondReset;
      return;
    case Step::kSetAddress:
      // The new address holds from the end of the status stage.
      address_ = c.setup[2];
      next_address_ = next_address_ >= 127 ? 2 : next_address_ + 1;
      phase_ = Phase::kRecovery;
      since_ = now;
      step_ = Step::kDevice18;
      return;
    case Step::kDevice18:
      if (!check(usb_check_device(d))) return;
      ep0_size_ = d[7];
      // Linux reads the product, manufacturer and serial number strings, in that order.
      strings_.clear();
      for (uint8_t index : {d[15], d[14], d[16]})
        if (index) strings_.push_back(index);
      serial_index_ = d[16];
      step_ = Step::kQualifier;
      return;
    case Step::kQualifier:
      step_ = Step::kConfigHead;
      return;
    case Step::kConfigHead:
      if (d.size() != 9 || d[0] != 9 || d[1] != kDescConfiguration)
        return fail(strf("%s returned %zu bytes that are not a configuration descriptor",
                         c.what.c_str(), d.size()));
      config_total_ = le16(&d[2]);
      if (config_total_ < 9)
        return fail(strf("configuration descriptor: wTotalLength %u is shorter than its header",
                         config_total_));
      step_ = Step::kConfigAll;
      return;
    case Step::kConfigAll: {
      UsbCdcFunction f;
      if (!check(usb_check_configuration(d, &f))) return;
      config_value_ = f.config_value;
      comm_interface_ = f.comm_interface;
      notify_ = Endpoint{f.notify.number, f.notify.max_packet, false, false};
      bulk_in_ = Endpoint{f.bulk_in.number, f.bulk_in.max_packet, true, false};
      bulk_out_ = Endpoint{f.bulk_out.number, f.bulk_out.max_packet, true, false};
      step_ = Step::kLanguages;
      return;
    }
    case Step::kLanguages:
      if (!check(usb_check_string(d, 0))) return;
      language_ = le16(&d[2]);
      step_ = Step::kStrings;
      return;
    case Step::kStrings:
      if (!check(usb_check_string(d, strings_.front()))) return;
      if (strings_.front() == serial_index_) {
        serial_.clear();
        for (size_t i = 2; i + 1 < d.size(); i += 2) serial_ += (char)d[i];
      }
      strings_.erase(strings_.begin());
      return;
    case Step::kSetConfiguration:
      configured_ = true;
      // Configuring restarts every data toggle of the device's endpoints at DATA0.
      bulk_in_.data1 = bulk_out_.data1 = notify_.data1 = false;
      step_ = Step::kIdle;
      return;
    case Step::kLineState:
      if (c.setup[2] & 1) {
        step_ = Step::kLineCoding;
      } else {
        line_open_ = false;
        line_baud_ = 0;
        step_ = Step::kIdle;
      }
      return;
    case Step::kLineCoding:
      line_open_ = true;
      line_baud_ = (uint32_t)c.data[0] | (uint32_t)c.data[1] << 8 | (uint32_t)c.data[2] << 16 |
                   (uint32_t)c.data[3] << 24;
      step_ = Step::kIdle;
      return;
    case Step::kSecondReset:
    case Step::kIdle:
      return;
  }
}

bool UsbHost::check(const std::string &problem) {
  if (problem.empty()) return true;
  fail(problem);
  return false;
}

void UsbHost::buffer_done(unsigned ep, bool in, uint32_t bc) {
  const bool report = ep == 0 ? (core_.sie_ctrl & kSieCtrlEp0Int1Buf) != 0
                              : (core_.word(ep_control(ep, in)) & kEpCtrlInterruptPerBuff) != 0;
  if (report) core_.buff_status |= 1u << (2 * ep + (in ? 0 : 1));
  if (bc & kBufLast) core_.sie_status |= kSieStatusTransComplete;
}

// Checks the endpoint's control word for a packet of n bytes and returns its buffer's offset, or
// 0 after a fault.
uint32_t UsbHost::endpoint_buffer(const Endpoint &e, bool in, uint32_t ctrl, unsigned n) {
  const unsigned type = (ctrl >> kEpCtrlTypeShift) & 3;
  const unsigned want = e.bulk ? kEpTypeBulk : kEpTypeInterrupt;
  const uint32_t buf = ctrl & kEpCtrlBufferAddress;
  if (type != want) {
    fail(strf("EP%u %s control has ENDPOINT_TYPE %u, its descriptor says %u", e.number,
              in ? "IN" : "OUT", type, want));
    return 0;
  }
  if (buf < kFirstDataBuffer || buf + n > kDpramSize) {
    fail(strf("EP%u %s buffer address 0x%03X is not in the DPRAM's data buffers", e.number,
              in ? "IN" : "OUT", (unsigned)buf));
    return 0;
  }
  return buf;
}

bool UsbHost::take_in(Endpoint &e, bool deliver) {
  if (!e.number) return false;
  const uint32_t ctrl = core_.word(ep_control(e.number, true));
  const uint32_t at = ep_buffer_control(e.number, true);
  const uint32_t bc = core_.word(at);
  if (!(ctrl & kEpCtrlEnable)) return false;
  if (bc & kBufStall) {
    fail(strf("EP%u IN answered with STALL", e.number));
    return true;
  }
  if ((bc & (kBufAvailable | kBufFull)) != (kBufAvailable | kBufFull)) return false;
  const unsigned len = bc & kBufLength;
  if (!address_ok("a packet on the data endpoints")) return true;
  if (len > e.max_packet) {
    fail(strf("EP%u IN: a %u-byte packet exceeds wMaxPacketSize %u", e.number, len, e.max_packet));
    return true;
  }
  const uint32_t buf = endpoint_buffer(e, true, ctrl, len);
  if (!buf) return true;
  if (((bc & kBufPid1) != 0) != e.data1) {
    fail(strf("EP%u IN: the packet is DATA%d, the data toggle says DATA%d", e.number, !e.data1,
              e.data1));
    return true;
  }
  e.data1 = !e.data1;
  core_.set_word(at, bc & ~(kBufAvailable | kBufFull | kBufReset));
  buffer_done(e.number, true, bc);
  if (deliver && len) side_.usb_data(core_.dpram + buf, len);
  return true;
}

bool UsbHost::give_out(Endpoint &e) {
  if (!e.number || queue_.empty()) return false;
  const uint32_t ctrl = core_.word(ep_control(e.number, false));
  const uint32_t at = ep_buffer_control(e.number, false);
  const uint32_t bc = core_.word(at);
  if (!(ctrl & kEpCtrlEnable)) return false;
  if (bc & kBufStall) {
    fail(strf("EP%u OUT answered with STALL", e.number));
    return true;
  }
  if ((bc & (kBufAvailable | kBufFull)) != kBufAvailable) return false;
  const size_t n = std::min<size_t>(queue_.size(), e.max_packet);
  if (!address_ok("a packet on the data endpoints")) return true;
  const uint32_t buf = endpoint_buffer(e, false, ctrl, (unsigned)n);
  if (!buf) return true;
  if (n > (bc & kBufLength)) {
    fail(strf("EP%u OUT is armed for %u bytes, less than the host's %zu-byte packet", e.number,
              (unsigned)(bc & kBufLength), n));
    return true;
  }
  if (((bc & kBufPid1) != 0) != e.data1) {
    fail(strf("EP%u OUT is armed for DATA%d but the host's next packet is DATA%d", e.number,
              !e.data1, e.data1));
    return true;
  }
  std::copy(queue_.begin(), queue_.begin() + n, core_.dpram + buf);
  queue_.erase(queue_.begin(), queue_.begin() + n);
  e.data1 = !e.data1;
  core_.set_word(at, (bc & ~(kBufAvailable | kBufLength | kBufReset)) | kBufFull | (uint32_t)n);
  buffer_done(e.number, false, bc);
  return true;
}

}  // namespace chip
