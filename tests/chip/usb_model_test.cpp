// The USB controller model and its host: a scripted device plays the firmware's part through the
// registers and the DPRAM with the board's descriptor set, and the host must enumerate it, move the
// serial port's bytes both ways and stop with a reason at each broken rule.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "chip/usb.h"

namespace {

using chip::Op;
using chip::Usb;

// Offsets and bits as the datasheets give them, written out apart from the model's own.
constexpr uint32_t kAddrEndp = 0x00, kMainCtrl = 0x40, kSieCtrl = 0x4C, kSieStatus = 0x50;
constexpr uint32_t kBuffStatus = 0x58, kEpStallArm = 0x68, kUsbMuxing = 0x74, kUsbPwr = 0x78;
constexpr uint32_t kPullupEn = 1u << 16, kEp0Int1Buf = 1u << 29;
constexpr uint32_t kSetupRec = 1u << 17, kBusReset = 1u << 19;
constexpr uint32_t kAvailable = 1u << 10, kStall = 1u << 11, kPid1 = 1u << 13, kLast = 1u << 14,
                   kFull = 1u << 15;
constexpr uint32_t kEpEnable = 1u << 31, kEpIrqPerBuff = 1u << 29;
constexpr uint32_t kEp0Buf = 0x100, kNotifyBuf = 0x180, kInBuf = 0x1C0, kOutBuf = 0x200;
constexpr uint64_t kMs = 1000000;

std::vector<uint8_t> utf16(const char *s) {
  std::vector<uint8_t> d = {0, 3};
  for (; *s; s++) d.insert(d.end(), {(uint8_t)*s, 0});
  d[0] = (uint8_t)d.size();
  return d;
}

class Side : public chip::UsbSide {
 public:
  void usb_data(const uint8_t *p, size_t n) override { data.insert(data.end(), p, p + n); }
  void usb_fault(const std::string &why) override { faults.push_back(why); }
  std::vector<uint8_t> data;
  std::vector<std::string> faults;
};

// The firmware's part, polled: endpoint 0, the CDC class requests, bulk endpoint 2 both ways.
class Device {
 public:
  explicit Device(Usb &usb) : usb_(usb) {}

  // The board's descriptors (board/rp/usb/usb_descriptors.cpp).
  std::vector<uint8_t> device = {18,   1,    0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0x09,
                                 0x12, 0x01, 0x00, 0x00, 0x01, 1,    2,    3,  1};
  std::vector<uint8_t> config = {
      9, 2,    75,   0,    2,    1,    0,  0x80, 50,  // configuration
      8, 11,   0,    2,    2,    2,    0,  0,         // interface association
      9, 4,    0,    0,    1,    2,    2,  0,    0,   // communication interface
      5, 0x24, 0,    0x20, 0x01,                      // header
      5, 0x24, 1,    0,    1,                         // call management
      4, 0x24, 2,    0x06,                            // abstract control management
      5, 0x24, 6,    0,    1,                         // union
      7, 5,    0x81, 3,    16,   0,    16,            // notification endpoint
      9, 4,    1,    0,    2,    0x0A, 0,  0,    0,   // data interface
      7, 5,    0x02, 2,    64,   0,    0,             // bulk OUT
      7, 5,    0x82, 2,    64,   0,    0,             // bulk IN
  };
  std::map<unsigned, std::vector<uint8_t>> strings = {{0, {4, 3, 0x09, 0x04}},
                                                      {1, utf16("ZEB")},
                                                      {2, utf16("ZEB thermal-analysis controller")},
                                                      {3, utf16("ZEB-0001")}};

  // Rules to break.
  bool ep0_data0 = false, bulk_in_data1 = false, bulk_out_data1 = false;
  bool address_early = false, address_never = false, answer_qualifier = false;
  int stall_request = -1;

  // What the host did, and what the device has to send.
  int bus_resets = 0;
  int bad_write_backs = 0;  // finished buffers whose control word the controller left wrong
  std::vector<uint16_t> line_states;
  std::vector<size_t> out_packets;
  std::vector<uint8_t> line_coding, received;
  std::deque<uint8_t> tx;

  void connect() {
    w(kUsbMuxing, 0x9);  // to the PHY, pull-up by the controller
    w(kUsbPwr, 0xC);     // VBUS present by override
    w(kMainCtrl, 1);     // device mode; on RP2350 also lifts PHY_ISO
    w(kSieCtrl, kEp0Int1Buf | kPullupEn);
  }

  void task() {
    const uint32_t status = usb_.reg_read(kSieStatus);
    if (status & kBusReset) {
      w(kSieStatus, kBusReset);
      w(kBuffStatus, ~0u);
      bus_resets++;
      w(kAddrEndp, 0);
      ep0_ = Ep0::kIdle;
      pending_address_ = -1;
      configured_ = false;
      for (uint32_t at = 8; at < 0x100; at += 4) set_word(at, 0);
    }
    const uint32_t done = usb_.reg_read(kBuffStatus);
    if (done) {
      w(kBuffStatus, done);
      // After a packet the controller clears AVAILABLE, and FULL says whether data came in.
      for (unsigned bit = 0; bit < 32; bit++) {
        const uint32_t bc = word(0x80 + 4 * bit);
        if ((done >> bit & 1) && ((bc & kAvailable) || ((bc & kFull) != 0) != (bit & 1)))
          bad_write_backs++;
      }
      if (done & 2) ep0_out_done();
      if (done & 1) ep0_in_done();
      if (done & (1u << 4)) in_busy_ = false;
      if (done & (1u << 5)) bulk_out_done();
    }
    if (status & kSetupRec) {
      w(kSieStatus, kSetupRec);
      setup();
    }
    if (configured_ && !in_busy_ && (!tx.empty() || zlp_due_)) {
      uint8_t p[64];
      unsigned n = 0;
      for (; n < 64 && !tx.empty(); n++, tx.pop_front()) p[n] = tx.front();
      zlp_due_ = n == 64;
      send(2, p, n, in_pid_);
      in_pid_ = !in_pid_;
      in_busy_ = true;
    }
  }

 private:
  enum class Ep0 { kIdle, kDataIn, kStatusOut, kDataOut, kStatusIn };

  void w(uint32_t offset, uint32_t v) { usb_.reg_write(offset, v, Op::Write); }
  uint32_t word(uint32_t at) { return usb_.dpram_read(at, 4); }
  void set_word(uint32_t at, uint32_t v) { usb_.dpram_write(at, v, 4); }

  void send(unsigned ep, const uint8_t *p, unsigned n, bool data1) {
    for (unsigned i = 0; i < n; i++) usb_.dpram_write((ep ? kInBuf : kEp0Buf) + i, p[i], 1);
    set_word(0x80 + 8 * ep, n | kFull | kLast | (data1 ? kPid1 : 0) | kAvailable);
  }
  void arm(unsigned ep, bool data1) {
    set_word(0x84 + 8 * ep, 64 | (data1 ? kPid1 : 0) | kAvailable);
  }
  std::vector<uint8_t> take(unsigned ep) {
    std::vector<uint8_t> d(word(0x84 + 8 * ep) & 0x3FF);
    for (size_t i = 0; i < d.size(); i++) d[i] = usb_.dpram_read((ep ? kOutBuf : kEp0Buf) + i, 1);
    return d;
  }
  void stall() {
    ep0_ = Ep0::kIdle;
    w(kEpStallArm, 3);
    set_word(0x80, kStall);
    set_word(0x84, kStall);
  }
  void ack() {
    ep0_ = Ep0::kStatusIn;
    send(0, nullptr, 0, true);
  }

  void setup() {
    uint8_t s[8];
    for (unsigned i = 0; i < 8; i++) s[i] = usb_.dpram_read(i, 1);
    const uint16_t value = s[2] | s[3] << 8, length = s[6] | s[7] << 8;
    ep0_pid_ = !ep0_data0;
    if (s[1] == stall_request) return stall();
    if (s[0] == 0x80 && s[1] == 6) {
      static const std::vector<uint8_t> qualifier = {10, 6, 0x00, 0x02, 0xEF, 2, 1, 64, 1, 0};
      const std::vector<uint8_t> *d = nullptr;
      if (value >> 8 == 1) d = &device;
      if (value >> 8 == 2) d = &config;
      if (value >> 8 == 3 && strings.count(value & 0xFF)) d = &strings[value & 0xFF];
      if (value >> 8 == 6 && answer_qualifier) d = &qualifier;
      if (!d) return stall();
      reply_.assign(d->begin(), d->begin() + std::min<size_t>(d->size(), length));
      reply_at_ = 0;
      zlp_ = reply_.size() < length && reply_.size() % 64 == 0;
      ep0_ = Ep0::kDataIn;
      next_in();
    } else if (s[0] == 0x00 && s[1] == 5) {
      pending_address_ = value;
      if (address_early) w(kAddrEndp, value);
      ack();
    } else if (s[0] == 0x00 && s[1] == 9) {
      set_word(8 * 1, kEpEnable | kEpIrqPerBuff | 3u << 26 | kNotifyBuf);
      set_word(8 * 2, kEpEnable | kEpIrqPerBuff | 2u << 26 | kInBuf);
      set_word(8 * 2 + 4, kEpEnable | kEpIrqPerBuff | 2u << 26 | kOutBuf);
      in_pid_ = bulk_in_data1;
      out_pid_ = bulk_out_data1;
      in_busy_ = zlp_due_ = false;
      configured_ = true;
      arm(2, out_pid_);
      ack();
    } else if (s[0] == 0x21 && s[1] == 0x22) {
      line_states.push_back(value);
      ack();
    } else if (s[0] == 0x21 && s[1] == 0x20) {
      ep0_ = Ep0::kDataOut;
      arm(0, true);
    } else {
      stall();
    }
  }

  void next_in() {
    const size_t n = std::min<size_t>(64, reply_.size() - reply_at_);
    send(0, reply_.data() + reply_at_, (unsigned)n, ep0_pid_);
    ep0_pid_ = !ep0_pid_;
    reply_at_ += n;
    last_ = n < 64 || (reply_at_ == reply_.size() && !zlp_);
  }

  void ep0_in_done() {
    if (ep0_ == Ep0::kDataIn && last_) {
      ep0_ = Ep0::kStatusOut;
      arm(0, true);
    } else if (ep0_ == Ep0::kDataIn) {
      next_in();
    } else if (ep0_ == Ep0::kStatusIn) {
      ep0_ = Ep0::kIdle;
      if (pending_address_ >= 0 && !address_never) w(kAddrEndp, pending_address_);
      pending_address_ = -1;
    }
  }

  void ep0_out_done() {
    if (ep0_ == Ep0::kDataOut) {
      line_coding = take(0);
      ack();
    } else {
      ep0_ = Ep0::kIdle;
    }
  }

  void bulk_out_done() {
    const std::vector<uint8_t> d = take(2);
    received.insert(received.end(), d.begin(), d.end());
    out_packets.push_back(d.size());
    out_pid_ = !out_pid_;
    arm(2, out_pid_);
  }

  Usb &usb_;
  Ep0 ep0_ = Ep0::kIdle;
  bool ep0_pid_ = true, last_ = false, zlp_ = false;
  std::vector<uint8_t> reply_;
  size_t reply_at_ = 0;
  int pending_address_ = -1;
  bool configured_ = false, in_busy_ = false, in_pid_ = false, out_pid_ = false, zlp_due_ = false;
};

struct Rig {
  explicit Rig(bool rp2350 = false, unsigned pace = 1) : usb(side, rp2350), dev(usb), pace(pace) {}

  // The host takes a turn every 5 µs of board time and the firmware polls after every pace-th.
  template <class Done>
  bool run(Done done, uint64_t for_ns) {
    for (const uint64_t end = now + for_ns; now < end && side.faults.empty(); now += 5000) {
      if (done()) return true;
      if (++turn % pace == 0) dev.task();
      usb.poll(now);
    }
    return done();
  }
  bool enumerate() {
    dev.connect();
    return run([&] { return !dev.line_coding.empty(); }, 20 * kMs);
  }

  Side side;
  Usb usb;
  Device dev;
  unsigned pace, turn = 0;
  uint64_t now = 0;
};

TEST(UsbModel, EnumeratesAndOpensThePort) {
  // A firmware slower than the host leaves it looking at stale buffer words and STALL bits.
  struct Case {
    bool rp2350;
    unsigned pace;
  } cases[] = {{false, 1}, {true, 1}, {false, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.rp2350 ? "RP2350" : "RP2040") << ", pace " << c.pace);
    Rig rig(c.rp2350, c.pace);
    ASSERT_TRUE(rig.enumerate()) << (rig.side.faults.empty() ? "" : rig.side.faults[0]);
    EXPECT_TRUE(rig.usb.configured());
    EXPECT_LT(rig.now, 5 * kMs);
    EXPECT_EQ(rig.dev.bad_write_backs, 0);
    EXPECT_EQ(rig.dev.bus_resets, 2);
    EXPECT_EQ(rig.dev.line_states, std::vector<uint16_t>{3});
    EXPECT_EQ(rig.dev.line_coding, (std::vector<uint8_t>{0x00, 0xC2, 0x01, 0x00, 0, 0, 8}));
    EXPECT_NE(rig.usb.reg_read(kAddrEndp), 0u);
    EXPECT_TRUE(rig.side.faults.empty());
  }
}

TEST(UsbModel, EnumeratesOtherSoundDevices) {
  struct Case {
    const char *name;
    void (*differs)(Device &);
  } cases[] = {
      {"USB 1.1", [](Device &d) { d.device[2] = 0x10, d.device[3] = 0x01; }},
      // Two full packets and no zero-length one: the host must stop at wLength.
      {"configuration of 128 bytes",
       [](Device &d) {
         d.config.push_back(53);
         d.config.push_back(0x42);  // a vendor's descriptor, which the host passes over
         d.config.resize(128);
         d.config[2] = 128;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.differs(rig.dev);
    EXPECT_TRUE(rig.enumerate()) << (rig.side.faults.empty() ? "" : rig.side.faults[0]);
  }
}

TEST(UsbModel, HoldsTheBusResetUntilTheDeviceHasSeenIt) {
  constexpr uint64_t kNever = ~0ull, kUs = 1000;
  struct Case {
    uint64_t cleared, looked;  // after the reset began
    bool requested;
  } cases[] = {
      {kNever, kMs, false}, {0, 9 * kUs, false}, {0, 30 * kUs, true}, {500 * kUs, 530 * kUs, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cleared << " " << c.looked);
    Rig rig;
    rig.dev.connect();
    rig.usb.poll(0);
    rig.usb.poll(kMs);
    ASSERT_TRUE(rig.usb.reg_read(kSieStatus) & kBusReset);
    for (uint64_t t = 0; t <= c.looked; t += kUs) {
      if (t == c.cleared) rig.usb.reg_write(kSieStatus, kBusReset, Op::Write);
      rig.usb.poll(kMs + t);
    }
    EXPECT_EQ((rig.usb.reg_read(kSieStatus) & kSetupRec) != 0, c.requested);
    EXPECT_TRUE(rig.side.faults.empty());
  }
}

TEST(UsbModel, AttachesOnlyToAPulledUpDeviceModeController) {
  struct Case {
    bool rp2350;
    uint32_t main_ctrl, sie_ctrl, muxing;
    bool attaches;
  } cases[] = {
      {false, 1, kPullupEn, 1, true},  {false, 1, 0, 1, false},
      {false, 0, kPullupEn, 1, false}, {false, 1, kPullupEn, 0, false},
      {true, 1, kPullupEn, 1, true},   {true, 1 | 4, kPullupEn, 1, false},  // PHY still isolated
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rp2350 << " " << c.main_ctrl << " " << c.sie_ctrl);
    Side side;
    Usb usb(side, c.rp2350);
    usb.reg_write(kUsbMuxing, c.muxing, Op::Write);
    usb.reg_write(kMainCtrl, c.main_ctrl, Op::Write);
    usb.reg_write(kSieCtrl, c.sie_ctrl, Op::Write);
    for (uint64_t t = 0; t <= kMs / 2; t += kMs / 10) usb.poll(t);
    EXPECT_FALSE(usb.reg_read(kSieStatus) & kBusReset) << "attached before the debounce";
    usb.poll(2 * kMs);
    EXPECT_EQ((usb.reg_read(kSieStatus) & kBusReset) != 0, c.attaches);
    EXPECT_TRUE(side.faults.empty());
  }
}

TEST(UsbModel, MovesBytesBothWaysAndHoldsThemWhileThePortIsClosed) {
  Rig rig;
  ASSERT_TRUE(rig.enumerate());
  std::vector<uint8_t> down(150), up(130);  // more than two full packets each way
  for (size_t i = 0; i < down.size(); i++) down[i] = (uint8_t)(i * 7);
  for (size_t i = 0; i < up.size(); i++) up[i] = (uint8_t)(i * 3 + 1);
  rig.usb.host_write(down.data(), down.size());
  EXPECT_EQ(rig.usb.host_pending(), down.size());
  rig.dev.tx.assign(up.begin(), up.end());
  ASSERT_TRUE(rig.run(
      [&] { return rig.dev.received.size() == down.size() && rig.side.data.size() == up.size(); },
      2 * kMs));
  rig.run([] { return false; }, kMs);  // and nothing twice
  EXPECT_EQ(rig.dev.received, down);
  EXPECT_EQ(rig.dev.out_packets, (std::vector<size_t>{64, 64, 22}));
  EXPECT_EQ(rig.side.data, up);
  EXPECT_EQ(rig.usb.host_pending(), 0u);
  EXPECT_EQ(rig.dev.bad_write_backs, 0);

  rig.usb.set_dtr(false);
  ASSERT_TRUE(rig.run([&] { return rig.dev.line_states.size() == 2; }, kMs));
  EXPECT_EQ(rig.dev.line_states.back(), 0);
  rig.usb.host_write(down.data(), 10);
  rig.run([] { return false; }, kMs);
  EXPECT_EQ(rig.usb.host_pending(), 10u);
  rig.usb.set_dtr(true);
  ASSERT_TRUE(rig.run([&] { return rig.usb.host_pending() == 0; }, kMs));
  EXPECT_EQ(rig.dev.line_states.back(), 3);
  EXPECT_TRUE(rig.side.faults.empty());
}

TEST(UsbModel, ADeviceThatBreaksARuleIsAFaultNamingIt) {
  struct Case {
    const char *name;
    void (*breaks)(Device &);
    const char *fault;
  } cases[] = {
      {"short configuration", [](Device &d) { d.config[2] = 80; },
       "wTotalLength 80 but 75 bytes came"},
      {"big bulk packet", [](Device &d) { d.config[65] = 128; }, "wMaxPacketSize 128"},
      {"EP0 size", [](Device &d) { d.device[7] = 7; }, "bMaxPacketSize0 7"},
      {"USB 3", [](Device &d) { d.device[3] = 3; }, "bcdUSB 0x0300"},
      {"interface count", [](Device &d) { d.config[4] = 3; }, "bNumInterfaces 3"},
      {"no union", [](Device &d) { d.config[42] = 7; }, "lacks the union"},
      {"overlong endpoint", [](Device &d) { d.config[45] = 40; }, "does not fit"},
      {"odd string", [](Device &d) { d.strings[2][0] = 9; }, "string descriptor 2: bLength 9"},
      {"EP0 toggle", [](Device &d) { d.ep0_data0 = true; }, "DATA0, expected DATA1"},
      {"bulk IN toggle", [](Device &d) { d.bulk_in_data1 = true; }, "EP2 IN: the packet is DATA1"},
      {"bulk OUT toggle", [](Device &d) { d.bulk_out_data1 = true; }, "EP2 OUT is armed for DATA1"},
      {"early address", [](Device &d) { d.address_early = true; },
       "before the status stage of SET_ADDRESS"},
      {"no address", [](Device &d) { d.address_never = true; }, "did not take its new address"},
      {"refused configuration", [](Device &d) { d.stall_request = 9; },
       "SET_CONFIGURATION(1): the device answered with STALL"},
      {"high-speed qualifier", [](Device &d) { d.answer_qualifier = true; },
       "must answer with STALL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.breaks(rig.dev);
    const uint8_t byte = 'x';
    rig.usb.host_write(&byte, 1);
    rig.dev.tx.push_back('y');
    rig.dev.connect();
    rig.run([&] { return !rig.side.faults.empty(); }, 20 * kMs);
    ASSERT_EQ(rig.side.faults.size(), 1u);
    EXPECT_NE(rig.side.faults[0].find(c.fault), std::string::npos) << rig.side.faults[0];
  }
}

TEST(UsbModel, RegistersKeepTheirAccessTypes) {
  Side side;
  Usb usb(side, false);
  usb.reg_write(kSieCtrl, kPullupEn, Op::Set);
  usb.reg_write(kSieCtrl, kEp0Int1Buf | kPullupEn, Op::Xor);
  usb.reg_write(kSieCtrl, 1u << 13, Op::Set);  // RESET_BUS is a strobe that reads as zero
  EXPECT_EQ(usb.reg_read(kSieCtrl), kEp0Int1Buf);
  usb.reg_write(kAddrEndp, ~0u, Op::Write);
  EXPECT_EQ(usb.reg_read(kAddrEndp), 0x000F007Fu);

  // The host's bus reset and a SETUP packet set status bits that only a written one clears.
  Rig rig;
  rig.dev.connect();
  rig.usb.poll(0);
  rig.usb.poll(2 * kMs);
  ASSERT_TRUE(rig.usb.reg_read(kSieStatus) & kBusReset);
  rig.usb.reg_write(kSieStatus, kSetupRec, Op::Write);
  EXPECT_TRUE(rig.usb.reg_read(kSieStatus) & kBusReset);
  rig.usb.reg_write(kSieStatus, kBusReset, Op::Set);
  EXPECT_FALSE(rig.usb.reg_read(kSieStatus) & kBusReset);
  EXPECT_TRUE(rig.side.faults.empty());

  struct Bad {
    void (*access)(Usb &);
    const char *fault;
  } bad[] = {
      {[](Usb &u) { u.reg_read(0x54); }, "offset 0x54 is not modelled"},
      {[](Usb &u) { u.reg_write(0x9C, 1, Op::Write); }, "offset 0x9C is not modelled"},
      {[](Usb &u) { u.reg_write(kBuffStatus, 1, Op::Clr); }, "CLR alias write to BUFF_STATUS"},
      {[](Usb &u) { u.reg_write(kSieStatus, 1u << 16, Op::Write); }, "read-only fields"},
      {[](Usb &u) { u.dpram_write(0x102, 0, 4); }, "unaligned or out of range"},
      {[](Usb &u) { u.dpram_read(4096, 1); }, "unaligned or out of range"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.fault);
    side.faults.clear();
    b.access(usb);
    ASSERT_EQ(side.faults.size(), 1u);
    EXPECT_NE(side.faults[0].find(b.fault), std::string::npos) << side.faults[0];
  }
}

TEST(UsbModel, DpramIsLittleEndianAtEveryWidth) {
  Side side;
  Usb usb(side, true);
  usb.dpram_write(0xFFC, 0x44332211, 4);
  usb.dpram_write(0xFFE, 0xBBAA, 2);
  usb.dpram_write(0xFFD, 0xCC, 1);
  EXPECT_EQ(usb.dpram_read(0xFFC, 4), 0xBBAACC11u);
  EXPECT_EQ(usb.dpram_read(0xFFC, 2), 0xCC11u);
  EXPECT_EQ(usb.dpram_read(0xFFF, 1), 0xBBu);
  EXPECT_TRUE(side.faults.empty());
}

TEST(UsbModel, ResetDetachesAndForgetsButKeepsTheHostsQueue) {
  Rig rig;
  ASSERT_TRUE(rig.enumerate());
  const uint8_t bytes[3] = {1, 2, 3};
  rig.usb.set_dtr(false);
  ASSERT_TRUE(rig.run([&] { return rig.dev.line_states.size() == 2; }, kMs));
  rig.usb.host_write(bytes, sizeof bytes);
  const uint32_t address = rig.usb.reg_read(kAddrEndp);
  rig.usb.reset();
  EXPECT_FALSE(rig.usb.configured());
  EXPECT_EQ(rig.usb.dpram_read(0x10, 4), 0u);  // EP2 IN's control word, set when configured
  EXPECT_EQ(rig.usb.reg_read(kAddrEndp), 0u);
  EXPECT_EQ(rig.usb.host_pending(), sizeof bytes);

  // Enumerated afresh, at a new address, with the port still closed until DTR is raised.
  rig.dev.line_states.clear();
  rig.dev.connect();
  ASSERT_TRUE(rig.run([&] { return rig.usb.configured(); }, 20 * kMs));
  EXPECT_NE(rig.usb.reg_read(kAddrEndp), address);
  rig.run([] { return false; }, kMs);
  EXPECT_TRUE(rig.dev.line_states.empty());
  EXPECT_EQ(rig.usb.host_pending(), sizeof bytes);
  rig.usb.set_dtr(true);
  ASSERT_TRUE(rig.run([&] { return rig.dev.received.size() == sizeof bytes; }, kMs));
  EXPECT_TRUE(rig.side.faults.empty());
}

}  // namespace
