// Endpoint 0 of the CDC ACM device against a host that enumerates it as Linux does, then sets
// the line coding and DTR; requests the device does not support are stalled.
#include <gtest/gtest.h>

#include <string>

#include "usb_fake_host.h"

namespace {

using usb_test::Bytes;
using usb_test::Control;
using usb_test::FakeHost;
using usb_test::Request;

constexpr uint8_t kGetDescriptor = 6;
constexpr uint16_t kDevice = 0x0100, kConfig = 0x0200, kString = 0x0300;

Bytes table(const uint8_t *p, size_t n) { return Bytes(p, p + n); }

TEST(UsbEnumeration, LinuxSequence) {
  FakeHost h;
  h.bus_reset();
  EXPECT_EQ(h.port.address, 0);
  EXPECT_FALSE(h.port.endpoints_enabled);
  const Bytes device = table(usb::kDeviceDescriptor, sizeof usb::kDeviceDescriptor);
  const Bytes config = table(usb::kConfigurationDescriptor, sizeof usb::kConfigurationDescriptor);

  // First look at the device descriptor with room for 64 bytes: one short packet ends it.
  Control c = h.control_in({0x80, kGetDescriptor, kDevice, 0, 64});
  EXPECT_EQ(c.data, device);
  h.bus_reset();

  // The new address takes effect only after the status stage.
  h.setup({0x00, 5, 42, 0, 0});
  EXPECT_EQ(h.port.address, 0);
  Bytes zlp;
  bool data1;
  ASSERT_TRUE(h.take_ep0_in(&zlp, &data1));
  EXPECT_TRUE(zlp.empty());
  EXPECT_EQ(h.port.address, 42);

  EXPECT_EQ(h.control_in({0x80, kGetDescriptor, kDevice, 0, 18}).data, device);
  EXPECT_EQ(h.control_in({0x80, kGetDescriptor, kConfig, 0, 9}).data,
            Bytes(config.begin(), config.begin() + 9));
  c = h.control_in({0x80, kGetDescriptor, kConfig, 0, (uint16_t)config.size()});
  EXPECT_EQ(c.data, config);
  EXPECT_EQ(c.packets, (std::vector<size_t>{64, config.size() - 64}));

  // Strings: languages, then product, manufacturer and serial number with room for 255 bytes.
  EXPECT_EQ(h.control_in({0x80, kGetDescriptor, kString, 0, 255}).data, (Bytes{4, 3, 0x09, 0x04}));
  c = h.control_in({0x80, kGetDescriptor, kString | usb::kStrProduct, 0x0409, 255});
  EXPECT_EQ(usb_test::utf16_to_ascii(c.data), "ZEB thermal-analysis controller");
  // Exactly one full packet, shorter than asked for: a zero-length packet must end it.
  EXPECT_EQ(c.packets, (std::vector<size_t>{64, 0}));
  EXPECT_FALSE(
      h.control_in({0x80, kGetDescriptor, kString | usb::kStrManufacturer, 0x0409, 255}).stalled);
  c = h.control_in({0x80, kGetDescriptor, kString | usb::kStrSerial, 0x0409, 255});
  EXPECT_EQ(usb_test::utf16_to_ascii(c.data), usb::string_text(usb::kStrSerial));

  EXPECT_EQ(h.control_in({0x80, 8, 0, 0, 1}).data, Bytes{0});
  ASSERT_TRUE(h.control_out({0x00, 9, 1, 0, 0}));
  EXPECT_TRUE(h.dev.configured());
  EXPECT_TRUE(h.port.endpoints_enabled);
  EXPECT_EQ(h.control_in({0x80, 8, 0, 0, 1}).data, Bytes{1});
  EXPECT_TRUE(h.port.out[usb::kDataEp].armed) << "bulk OUT ready once configured";
  EXPECT_FALSE(h.port.out[usb::kDataEp].data1);

  // cdc_acm opening the port: line coding, then DTR and RTS; the rate is stored, not used.
  EXPECT_FALSE(h.dev.open());
  const Bytes coding = {0x80, 0x25, 0, 0, 0, 0, 8};  // 9600 8N1
  ASSERT_TRUE(h.control_out({0x21, 0x20, 0, 0, 7}, coding));
  EXPECT_EQ(h.dev.line_coding().rate, 9600u);
  EXPECT_EQ(h.control_in({0xA1, 0x21, 0, 0, 7}).data, coding);
  ASSERT_TRUE(h.control_out({0x21, 0x22, 3, 0, 0}));
  EXPECT_TRUE(h.dev.open());
  EXPECT_TRUE(h.dev.rts());
  ASSERT_TRUE(h.control_out({0x21, 0x23, 0xFFFF, 0, 0})) << "SEND_BREAK acknowledged";
  ASSERT_TRUE(h.control_out({0x21, 0x22, 0, 0, 0}));
  EXPECT_FALSE(h.dev.open());
  EXPECT_TRUE(h.dev.configured());
}

// The Arduino core's way into the boot ROM's USB boot mode: the port opened at 1200 baud, then
// closed. Only that closing asks for it, and only once its status stage is over.
TEST(UsbEnumeration, ClosingAt1200BaudAsksForTheBootRom) {
  struct Case {
    const char *what;
    uint32_t rate;
    uint16_t last_line_state;  // DTR bit 0, RTS bit 1
    bool bootsel;
  };
  const Case cases[] = {
      {"closed at 1200 baud", 1200, 0, true},
      {"still open at 1200 baud", 1200, 3, false},
      {"closed at 9600 baud", 9600, 0, false},
      {"closed at 115200 baud", 115200, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost h;
    h.bus_reset();
    ASSERT_TRUE(h.control_out({0x00, 9, 1, 0, 0}));
    const Bytes coding = {(uint8_t)c.rate, (uint8_t)(c.rate >> 8), (uint8_t)(c.rate >> 16), 0,
                          0, 0, 8};
    ASSERT_TRUE(h.control_out({0x21, 0x20, 0, 0, 7}, coding));
    ASSERT_TRUE(h.control_out({0x21, 0x22, 3, 0, 0}));
    EXPECT_FALSE(h.dev.bootsel_requested());
    h.setup({0x21, 0x22, c.last_line_state, 0, 0});
    EXPECT_FALSE(h.dev.bootsel_requested()) << "before the status stage";
    Bytes zlp;
    bool data1;
    ASSERT_TRUE(h.take_ep0_in(&zlp, &data1));
    EXPECT_EQ(h.dev.bootsel_requested(), c.bootsel);
  }
}

TEST(UsbEnumeration, UnsupportedRequestsStall) {
  struct Case {
    const char *what;
    Request setup;
    bool configured;
  };
  const Case cases[] = {
      {"device qualifier", {0x80, kGetDescriptor, 0x0600, 0, 10}, false},
      {"other speed configuration", {0x80, kGetDescriptor, 0x0700, 0, 9}, false},
      {"unknown string", {0x80, kGetDescriptor, kString | 9, 0x0409, 255}, false},
      {"second configuration", {0x80, kGetDescriptor, kConfig | 1, 0, 9}, false},
      {"unknown standard request", {0x80, 0x33, 0, 0, 8}, false},
      {"vendor request", {0xC0, 1, 0, 0, 8}, true},
      {"address out of range", {0x00, 5, 200, 0, 0}, false},
      {"configuration 2", {0x00, 9, 2, 0, 0}, false},
      {"remote wake-up", {0x00, 3, 1, 0, 0}, true},
      {"interface before configuration", {0x81, 10, 0, 0, 1}, false},
      {"interface 2", {0x81, 10, 0, 2, 1}, true},
      {"alternate setting 1", {0x01, 11, 1, 1, 0}, true},
      {"endpoint 3 status", {0x82, 0, 0, 0x83, 2}, true},
      {"class request to the data interface", {0xA1, 0x21, 0, 1, 7}, true},
      {"unknown class request", {0x21, 0x42, 0, 0, 0}, true},
      {"short line coding", {0x21, 0x20, 0, 0, 6}, true},
      {"line state with data", {0x21, 0x22, 3, 0, 2}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost h;
    h.bus_reset();
    if (c.configured) {
      ASSERT_TRUE(h.control_out({0x00, 9, 1, 0, 0}));
    }
    h.setup(c.setup);
    EXPECT_TRUE(h.port.ep0_stalled);
    EXPECT_FALSE(h.dev.open());
    // The next SETUP clears the stall and is served normally.
    EXPECT_EQ(h.control_in({0x80, 8, 0, 0, 1}).data, Bytes{uint8_t(c.configured ? 1 : 0)});
  }
}

TEST(UsbEnumeration, SupportedStatusAndInterfaceRequests) {
  FakeHost h;
  h.open_port();
  struct Case {
    const char *what;
    Request setup;
    Bytes reply;
  };
  const Case cases[] = {
      {"device status", {0x80, 0, 0, 0, 2}, {0, 0}},
      {"interface status", {0x81, 0, 0, 1, 2}, {0, 0}},
      {"bulk IN status", {0x82, 0, 0, 0x82, 2}, {0, 0}},
      {"get interface", {0x81, 10, 0, 0, 1}, {0}},
      {"line coding, 4 bytes asked", {0xA1, 0x21, 0, 0, 4}, {0x00, 0xC2, 0x01, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Control r = h.control_in(c.setup);
    EXPECT_FALSE(r.stalled);
    EXPECT_EQ(r.data, c.reply);
  }
  EXPECT_TRUE(h.control_out({0x01, 11, 0, 1, 0})) << "alternate setting 0";
  EXPECT_TRUE(h.control_out({0x02, 1, 0, 0x82, 0})) << "clear halt on bulk IN";
  EXPECT_TRUE(h.dev.open()) << "none of these touch the port state";
}

TEST(UsbEnumeration, SetupAbortsTheTransferUnderWay) {
  FakeHost h;
  h.bus_reset();
  // The host takes only the first packet of the configuration, then starts over.
  h.setup({0x80, kGetDescriptor, kConfig, 0, 255});
  Bytes packet;
  bool data1;
  ASSERT_TRUE(h.take_ep0_in(&packet, &data1));
  EXPECT_EQ(packet.size(), 64u);
  Control c = h.control_in({0x80, kGetDescriptor, kDevice, 0, 18});
  EXPECT_EQ(c.data, table(usb::kDeviceDescriptor, 18));
  // And a SET_ADDRESS cut short before its status stage leaves the address alone.
  h.setup({0x00, 5, 9, 0, 0});
  EXPECT_EQ(h.control_in({0x80, 8, 0, 0, 1}).data, Bytes{0});
  EXPECT_EQ(h.port.address, 0);
}

TEST(UsbEnumeration, BusResetForgetsConfigurationAndPort) {
  FakeHost h;
  h.open_port();
  ASSERT_EQ(h.port.address, 7);
  const uint8_t bytes[] = {'x', 'y'};
  h.dev.tx_write(bytes, 2);
  h.dev.on_out_done(usb::kDataEp, bytes, 2);
  ASSERT_EQ(h.dev.rx_available(), 2u);
  h.dev.on_bus_reset();
  EXPECT_EQ(h.port.address, 0);
  EXPECT_FALSE(h.port.endpoints_enabled);
  EXPECT_FALSE(h.dev.configured());
  EXPECT_FALSE(h.dev.open());
  EXPECT_EQ(h.dev.rx_available(), 0u);
  // Configured again, nothing of the old session is sent.
  h.port = usb_test::FakePort();
  ASSERT_TRUE(h.control_out({0x00, 9, 1, 0, 0}));
  ASSERT_TRUE(h.control_out({0x21, 0x22, 1, 0, 0}));
  EXPECT_FALSE(h.port.in[usb::kDataEp].armed);
  EXPECT_TRUE(h.port.out[usb::kDataEp].armed);
}

}  // namespace
