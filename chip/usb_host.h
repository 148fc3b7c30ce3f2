// The host at the far end of the USB cable: how Linux enumerates a full-speed CDC ACM device and
// what its cdc_acm driver then does, played against the controller's registers and DPRAM as the
// controller itself would update them after each packet (RP2040 datasheet 4.1.2.6).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

namespace chip {

class UsbSide;

// Register offsets and fields of USBCTRL_REGS and USBCTRL_DPRAM that the model and the host both
// use, as the SVD files name them.
namespace usbctrl {

constexpr uint32_t kAddrEndp = 0x00;
constexpr uint32_t kMainCtrl = 0x40;
constexpr uint32_t kSieCtrl = 0x4C;
constexpr uint32_t kSieStatus = 0x50;
constexpr uint32_t kBuffStatus = 0x58;
constexpr uint32_t kEpStallArm = 0x68;
constexpr uint32_t kUsbMuxing = 0x74;
constexpr uint32_t kUsbPwr = 0x78;

constexpr uint32_t kMainCtrlControllerEn = 1u << 0;
constexpr uint32_t kMainCtrlHostNDevice = 1u << 1;
constexpr uint32_t kMainCtrlPhyIso = 1u << 2;  // RP2350 only
constexpr uint32_t kSieCtrlPullupEn = 1u << 16;
constexpr uint32_t kSieCtrlEp0Int1Buf = 1u << 29;
constexpr uint32_t kSieStatusVbusDetected = 1u << 0;
constexpr uint32_t kSieStatusConnected = 1u << 16;
constexpr uint32_t kSieStatusSetupRec = 1u << 17;
constexpr uint32_t kSieStatusTransComplete = 1u << 18;
constexpr uint32_t kSieStatusBusReset = 1u << 19;
constexpr uint32_t kUsbMuxingToPhy = 1u << 0;
constexpr uint32_t kUsbPwrVbusDetect = 1u << 2;
constexpr uint32_t kUsbPwrVbusDetectOverrideEn = 1u << 3;

constexpr uint32_t kDpramSize = 4096;
constexpr uint32_t kEp0Buffer = 0x100;
constexpr uint32_t ep_control(unsigned ep, bool in) { return 8 * ep + (in ? 0 : 4); }
constexpr uint32_t ep_buffer_control(unsigned ep, bool in) { return 0x80 + 8 * ep + (in ? 0 : 4); }

constexpr uint32_t kEpCtrlEnable = 1u << 31;
constexpr uint32_t kEpCtrlInterruptPerBuff = 1u << 29;
constexpr unsigned kEpCtrlTypeShift = 26;
constexpr uint32_t kEpCtrlBufferAddress = 0xFFC0;  // 64-byte aligned: bits 0..5 are ignored

constexpr uint32_t kBufLength = 0x3FF;
constexpr uint32_t kBufAvailable = 1u << 10;
constexpr uint32_t kBufStall = 1u << 11;
constexpr uint32_t kBufReset = 1u << 12;
constexpr uint32_t kBufPid1 = 1u << 13;
constexpr uint32_t kBufLast = 1u << 14;
constexpr uint32_t kBufFull = 1u << 15;

}  // namespace usbctrl

// What the host takes from a device's descriptors: the CDC ACM function it drives.
struct UsbEndpointInfo {
  unsigned number = 0;  // without the direction bit; 0: none
  unsigned max_packet = 0;
};
struct UsbCdcFunction {
  uint8_t config_value = 0;
  uint8_t comm_interface = 0;
  UsbEndpointInfo notify, bulk_in, bulk_out;
};

// Descriptor checks against USB 2.0 chapter 9 and CDC 1.2: an empty string when d is sound, else
// what is wrong with it, naming the field.
std::string usb_check_device(const std::vector<uint8_t> &d);
std::string usb_check_configuration(const std::vector<uint8_t> &d, UsbCdcFunction *f);
std::string usb_check_string(const std::vector<uint8_t> &d, unsigned index);

// The controller's state as both sides of the cable see it.
struct UsbCore {
  uint32_t addr_endp;
  uint32_t main_ctrl;
  uint32_t sie_ctrl;
  uint32_t sie_status;  // the stored bits; VBUS_DETECTED and CONNECTED are added on read
  uint32_t buff_status;
  uint32_t ep_stall_arm;
  uint32_t usb_muxing;
  uint32_t usb_pwr;
  bool connected;
  uint8_t dpram[usbctrl::kDpramSize];

  uint32_t word(uint32_t offset) const;
  void set_word(uint32_t offset, uint32_t value);
};

class UsbHost {
 public:
  UsbHost(UsbCore &core, UsbSide &side) : core_(core), side_(side) {}

  // Detached, enumeration forgotten; the queue, DTR and the next address to give are kept.
  void reset();
  // pulled_up: the device shows its D+ pull-up on the cable.
  void poll(uint64_t now_ns, bool pulled_up);

  void write(const uint8_t *p, size_t n) { queue_.insert(queue_.end(), p, p + n); }
  size_t pending() const { return queue_.size(); }
  // The host opened (true) or closed the port. Each change is sent in its turn, however soon the
  // next follows, as Linux's cdc-acm sends one request per open and close of the tty.
  void set_dtr(bool open);
  // Line-state changes the device has still to be sent, the one under way included.
  size_t line_pending() const;
  // The line coding's rate the host sets when it opens the port, and again at once while it is
  // open, as Linux's cdc-acm does on a change of the port's speed.
  void set_baud(uint32_t baud) { want_baud_ = baud; }
  bool configured() const { return configured_; }
  // The serial number string read at enumeration, in ASCII; empty when the device has none.
  const std::string &serial() const { return serial_; }

 private:
  enum class Phase { kDetached, kDebounce, kBusReset, kRecovery, kRunning, kFailed };
  // The host's requests in the order it makes them.
  enum class Step {
    kDevice64,
    kSecondReset,
    kSetAddress,
    kDevice18,
    kQualifier,
    kConfigHead,
    kConfigAll,
    kLanguages,
    kStrings,
    kSetConfiguration,
    kIdle,
    kLineState,
    kLineCoding,
  };
  enum class Stage { kDataIn, kDataOut, kStatusIn, kStatusOut, kDone };
  struct Control {
    uint8_t setup[8] = {};
    std::string what;           // the request as a fault message names it
    std::vector<uint8_t> data;  // OUT: what to send; IN: what came
    size_t sent = 0;
    Stage stage = Stage::kDone;
    bool data1 = true;
    bool stall_ok = false;
    bool stalled = false;
    uint64_t since = 0;  // when the host started waiting on the current stage
  };
  struct Endpoint {
    unsigned number = 0;  // 0: none
    unsigned max_packet = 0;
    bool bulk = true;  // else interrupt
    bool data1 = false;
  };

  void fail(const std::string &why);
  void bus_reset(uint64_t now);
  bool start_next(uint64_t now);
  bool start_line_request(uint64_t now);
  void start(uint64_t now, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
             uint16_t length, std::string what, const uint8_t *out = nullptr,
             bool stall_ok = false);
  // One transaction of the control transfer under way; false when endpoint 0 is not ready.
  bool control_step(uint64_t now);
  void finished(uint64_t now);
  bool address_ok(const char *when);
  bool check(const std::string &problem);

  // One packet on the bus, as the controller completes it; false when the endpoint is not ready.
  bool take_in(Endpoint &e, bool deliver);
  bool give_out(Endpoint &e);
  uint32_t endpoint_buffer(const Endpoint &e, bool in, uint32_t ctrl, unsigned n);
  void buffer_done(unsigned ep, bool in, uint32_t bc);

  UsbCore &core_;
  UsbSide &side_;

  Phase phase_ = Phase::kDetached;
  Step step_ = Step::kDevice64;
  uint64_t since_ = 0;
  Control ctl_;
  uint8_t address_ = 0;
  uint8_t next_address_ = 2;  // the root hub holds address 1
  uint32_t want_baud_ = 115200;
  uint32_t line_baud_ = 0;  // the rate the device was last given; 0: none since the port opened
  uint8_t serial_index_ = 0;
  std::string serial_;
  unsigned ep0_size_ = 64;    // until the device descriptor says otherwise
  uint8_t config_value_ = 0;
  uint16_t config_total_ = 0;
  uint8_t comm_interface_ = 0;
  uint16_t language_ = 0;
  std::vector<uint8_t> strings_;  // indexes still to read
  Endpoint bulk_in_, bulk_out_, notify_;
  bool configured_ = false;
  bool line_open_ = false;  // what the device was last told
  bool want_open_ = true;   // the port's state after the changes queued
  // Changes not yet sent, in order; alternating, so that at most a few are kept (see set_dtr).
  std::deque<bool> line_changes_;
  bool out_turn_ = false;
  std::deque<uint8_t> queue_;
};

}  // namespace chip
