// The CDC ACM device's descriptors are well formed: lengths, totals, interface and endpoint
// numbering, the interface association and the CDC functional descriptors Linux' cdc_acm reads.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "board/rp/usb/usb_descriptors.h"
#include "usb_fake_host.h"

namespace {

using usb_test::Bytes;

struct Desc {
  size_t offset;
  uint8_t type;
  Bytes bytes;
};

// Splits the configuration into its descriptors, checking each length on the way.
std::vector<Desc> walk(const uint8_t *p, size_t total) {
  std::vector<Desc> out;
  size_t at = 0;
  while (at < total) {
    uint8_t len = p[at];
    EXPECT_GE(len, 2u) << "at " << at;
    EXPECT_LE(at + len, total) << "descriptor at " << at << " runs past the end";
    if (len < 2 || at + len > total) break;
    out.push_back({at, p[at + 1], Bytes(p + at, p + at + len)});
    at += len;
  }
  return out;
}

TEST(UsbDescriptors, DeviceDescriptorNamesTheIadClassAndValidStrings) {
  const uint8_t *d = usb::kDeviceDescriptor;
  EXPECT_EQ(d[0], sizeof usb::kDeviceDescriptor);
  EXPECT_EQ(d[1], usb::kDescDevice);
  EXPECT_EQ(d[2] | d[3] << 8, 0x0200);
  // Miscellaneous / common class / interface association: needed for the IAD.
  EXPECT_EQ(d[4], 0xEF);
  EXPECT_EQ(d[5], 0x02);
  EXPECT_EQ(d[6], 0x01);
  EXPECT_EQ(d[7], usb::kEp0Size);
  EXPECT_EQ(d[8] | d[9] << 8, usb::kVendorId);
  EXPECT_EQ(d[10] | d[11] << 8, usb::kProductId);
  EXPECT_EQ(d[17], 1) << "one configuration";
  uint8_t buf[256];
  for (int i = 14; i <= 16; i++) {
    SCOPED_TRACE(i);
    ASSERT_NE(d[i], 0);
    EXPECT_GT(usb::string_descriptor(d[i], buf, sizeof buf), 2u);
  }
}

TEST(UsbDescriptors, ConfigurationIsConsistent) {
  const uint8_t *c = usb::kConfigurationDescriptor;
  const size_t total = sizeof usb::kConfigurationDescriptor;
  std::vector<Desc> all = walk(c, total);
  size_t sum = 0;
  for (const Desc &d : all) sum += d.bytes.size();
  ASSERT_EQ(sum, total);

  ASSERT_FALSE(all.empty());
  const Bytes &cfg = all[0].bytes;
  ASSERT_EQ(cfg[1], usb::kDescConfiguration);
  ASSERT_EQ(cfg[0], 9);
  EXPECT_EQ(size_t(cfg[2] | cfg[3] << 8), total);
  EXPECT_EQ(cfg[5], usb::kConfigurationValue);
  EXPECT_TRUE(cfg[7] & 0x80) << "reserved attribute bit 7 must be set";

  // Interfaces with their endpoints, and the IAD in front of the first interface it covers.
  std::map<int, Bytes> interfaces;
  std::map<int, int> endpoints_of;
  std::set<int> endpoint_addresses;
  std::map<int, Bytes> functional;  // subtype -> descriptor, within the communication interface
  int current = -1;
  bool iad_before_interfaces = false;
  Bytes iad;
  for (size_t i = 1; i < all.size(); i++) {
    const Bytes &d = all[i].bytes;
    switch (all[i].type) {
      case usb::kDescInterfaceAssociation:
        ASSERT_EQ(d.size(), 8u);
        iad = d;
        iad_before_interfaces = interfaces.empty();
        break;
      case usb::kDescInterface:
        ASSERT_EQ(d.size(), 9u);
        current = d[2];
        EXPECT_FALSE(interfaces.count(current)) << "interface " << current << " twice";
        EXPECT_EQ(d[3], 0) << "alternate setting";
        interfaces[current] = d;
        break;
      case usb::kDescEndpoint: {
        ASSERT_EQ(d.size(), 7u);
        ASSERT_GE(current, 0) << "endpoint outside an interface";
        endpoints_of[current]++;
        EXPECT_TRUE(endpoint_addresses.insert(d[2]).second) << "endpoint address reused";
        EXPECT_NE(d[2] & 0x0F, 0) << "endpoint 0 described";
        int size = d[4] | d[5] << 8;
        EXPECT_LE(size, 64);
        if ((d[3] & 3) == 2) {
          EXPECT_EQ(size, usb::kBulkSize);
        }
        break;
      }
      case usb::kDescCsInterface:
        EXPECT_EQ(current, usb::kCommInterface) << "functional descriptor outside the comm iface";
        functional[d[2]] = d;
        break;
      default:
        ADD_FAILURE() << "unexpected descriptor type " << int(all[i].type);
    }
  }
  EXPECT_EQ(interfaces.size(), size_t(cfg[4]));
  for (auto &[num, d] : interfaces) EXPECT_EQ(endpoints_of[num], d[4]) << "interface " << num;

  ASSERT_FALSE(iad.empty());
  EXPECT_TRUE(iad_before_interfaces);
  EXPECT_EQ(iad[2], usb::kCommInterface);
  EXPECT_EQ(iad[3], 2);
  const Bytes &comm = interfaces[usb::kCommInterface];
  const Bytes &data = interfaces[usb::kDataInterface];
  EXPECT_EQ(iad[4], comm[5]) << "IAD class follows the first interface";
  EXPECT_EQ(iad[5], comm[6]);
  EXPECT_EQ(comm[5], 0x02) << "communication class";
  EXPECT_EQ(comm[6], 0x02) << "abstract control model";
  EXPECT_EQ(data[5], 0x0A) << "data class";

  // Header first, then call management and union naming the data interface, and ACM.
  ASSERT_TRUE(functional.count(0x00) && functional.count(0x01) && functional.count(0x02) &&
              functional.count(0x06));
  EXPECT_EQ(functional[0x01][4], usb::kDataInterface);
  EXPECT_EQ(functional[0x06][3], usb::kCommInterface);
  EXPECT_EQ(functional[0x06][4], usb::kDataInterface);
  EXPECT_TRUE(functional[0x02][3] & 0x02) << "line coding requests advertised";

  // The endpoints the class logic and driver use.
  EXPECT_EQ(endpoint_addresses,
            (std::set<int>{0x80 | usb::kNotifyEp, usb::kDataEp, 0x80 | usb::kDataEp}));
}

TEST(UsbDescriptors, StringDescriptors) {
  struct Case {
    uint8_t index;
    size_t cap;
    size_t length;  // 0: no descriptor
    std::string text;
  };
  const Case cases[] = {
      {usb::kStrProduct, 256, 64, "ZEB thermal-analysis controller"},
      {usb::kStrManufacturer, 256, 8, "ZEB"},
      {usb::kStrProduct, 11, 10, "ZEB "},  // cut to whole characters within the room
      {usb::kStrCount, 256, 0, ""},
      {usb::kStrProduct, 1, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.index));
    SCOPED_TRACE(c.cap);
    Bytes buf(c.cap + 8, 0xEE);
    size_t n = usb::string_descriptor(c.index, buf.data(), c.cap);
    ASSERT_EQ(n, c.length);
    EXPECT_EQ(buf[c.cap], 0xEE) << "wrote past the room";
    if (!n) continue;
    buf.resize(n);
    EXPECT_EQ(buf[0], n);
    EXPECT_EQ(buf[1], usb::kDescString);
    EXPECT_EQ(usb_test::utf16_to_ascii(buf), c.text);
    for (size_t i = 3; i < n; i += 2) EXPECT_EQ(buf[i], 0) << "high byte of character";
  }
  uint8_t lang[8];
  ASSERT_EQ(usb::string_descriptor(0, lang, sizeof lang), 4u);
  EXPECT_EQ(Bytes(lang, lang + 4), (Bytes{4, usb::kDescString, 0x09, 0x04}));
}

// Two boards, two chip IDs: two serial numbers, each byte in its place.
TEST(UsbDescriptors, SerialNumberFromTheChipId) {
  const uint8_t first[usb::kChipIdSize] = {0xE6, 0x61, 0x41, 0x03, 0xE7, 0x45, 0x12, 0x34};
  const uint8_t second[usb::kChipIdSize] = {0xE6, 0x61, 0x41, 0x03, 0xE7, 0x45, 0x12, 0x35};
  usb::set_serial_number(first);
  const std::string a = usb::string_text(usb::kStrSerial);
  uint8_t buf[64];
  size_t n = usb::string_descriptor(usb::kStrSerial, buf, sizeof buf);
  EXPECT_EQ(usb_test::utf16_to_ascii(Bytes(buf, buf + n)), a);
  usb::set_serial_number(second);
  const std::string b = usb::string_text(usb::kStrSerial);
  EXPECT_EQ(a, "ZEB-E6614103E7451234");
  EXPECT_EQ(b, "ZEB-E6614103E7451235");
}

}  // namespace
