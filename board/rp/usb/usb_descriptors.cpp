// The descriptor tables of the CDC ACM device: one configuration, an interface association that
// binds the communication and data interfaces, and ASCII strings turned into UTF-16 on request.
#include "usb_descriptors.h"

namespace usb {
namespace {

constexpr uint8_t lo(uint16_t v) { return (uint8_t)(v & 0xFF); }
constexpr uint8_t hi(uint16_t v) { return (uint8_t)(v >> 8); }

constexpr uint16_t kUsbRelease = 0x0200;
constexpr uint16_t kCdcRelease = 0x0120;

// Class codes (USB-IF base classes; CDC 1.2 tables 2 to 6).
constexpr uint8_t kClassMisc = 0xEF;
constexpr uint8_t kMiscSubclassCommon = 0x02;
constexpr uint8_t kMiscProtocolIad = 0x01;
constexpr uint8_t kClassComm = 0x02;
constexpr uint8_t kCommSubclassAcm = 0x02;
constexpr uint8_t kCommProtocolNone = 0x00;
constexpr uint8_t kClassData = 0x0A;

// Functional descriptor subtypes (CDC 1.2 table 13).
constexpr uint8_t kFuncHeader = 0x00;
constexpr uint8_t kFuncCallManagement = 0x01;
constexpr uint8_t kFuncAcm = 0x02;
constexpr uint8_t kFuncUnion = 0x06;
// ACM capabilities (PSTN 1.2 table 4): line coding and serial state requests, SEND_BREAK.
constexpr uint8_t kAcmCapLineRequests = 0x02;
constexpr uint8_t kAcmCapSendBreak = 0x04;

constexpr uint8_t kAttrBusPowered = 0x80;  // bit 7 is reserved and must be one
constexpr uint8_t kMaxPower100mA = 50;     // in units of 2 mA

constexpr uint8_t kEpIn = 0x80;
constexpr uint8_t kEpBulk = 0x02;
constexpr uint8_t kEpInterrupt = 0x03;
constexpr uint8_t kNotifyIntervalMs = 16;

constexpr uint16_t kLangUsEnglish = 0x0409;

constexpr char kSerialPrefix[] = "ZEB-";
constexpr size_t kPrefixLength = sizeof kSerialPrefix - 1;
char serial[kPrefixLength + 2 * kChipIdSize + 1] = "ZEB-0000000000000000";

}  // namespace

void set_serial_number(const uint8_t id[kChipIdSize]) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < kChipIdSize; i++) {
    serial[kPrefixLength + 2 * i] = kHex[id[i] >> 4];
    serial[kPrefixLength + 2 * i + 1] = kHex[id[i] & 0xF];
  }
}

// One row per descriptor, as the USB and CDC documents lay them out.
// clang-format off
const uint8_t kDeviceDescriptor[18] = {
    18, kDescDevice, lo(kUsbRelease), hi(kUsbRelease),
    // The interface association needs the miscellaneous device class triple.
    kClassMisc, kMiscSubclassCommon, kMiscProtocolIad, (uint8_t)kEp0Size,
    lo(kVendorId), hi(kVendorId), lo(kProductId), hi(kProductId),
    lo(kDeviceRelease), hi(kDeviceRelease), kStrManufacturer, kStrProduct,
    kStrSerial, 1,
};

const uint8_t kConfigurationDescriptor[75] = {
    // Configuration.
    9, kDescConfiguration, lo(sizeof kConfigurationDescriptor), hi(sizeof kConfigurationDescriptor),
    kInterfaceCount, kConfigurationValue, 0, kAttrBusPowered, kMaxPower100mA,
    // Interface association: both interfaces form one function.
    8, kDescInterfaceAssociation, kCommInterface, kInterfaceCount, kClassComm, kCommSubclassAcm,
    kCommProtocolNone, 0,
    // Communication interface with its functional descriptors and notification endpoint.
    9, kDescInterface, kCommInterface, 0, 1, kClassComm, kCommSubclassAcm, kCommProtocolNone, 0,
    5, kDescCsInterface, kFuncHeader, lo(kCdcRelease), hi(kCdcRelease),
    5, kDescCsInterface, kFuncCallManagement, 0, kDataInterface,
    4, kDescCsInterface, kFuncAcm, kAcmCapLineRequests | kAcmCapSendBreak,
    5, kDescCsInterface, kFuncUnion, kCommInterface, kDataInterface,
    7, kDescEndpoint, kEpIn | kNotifyEp, kEpInterrupt, lo(kNotifySize), hi(kNotifySize),
    kNotifyIntervalMs,
    // Data interface with the bulk pair.
    9, kDescInterface, kDataInterface, 0, 2, kClassData, 0, 0, 0,
    7, kDescEndpoint, kDataEp, kEpBulk, lo(kBulkSize), hi(kBulkSize), 0,
    7, kDescEndpoint, kEpIn | kDataEp, kEpBulk, lo(kBulkSize), hi(kBulkSize), 0,
};
// clang-format on

const char *string_text(uint8_t index) {
  switch (index) {
    case kStrManufacturer:
      return "ZEB";
    case kStrProduct:
      return "ZEB thermal-analysis controller";
    case kStrSerial:
      return serial;
    default:
      return nullptr;
  }
}

size_t string_descriptor(uint8_t index, uint8_t *out, size_t cap) {
  if (cap < 2) return 0;
  size_t n = 2;
  if (index == kStrLanguages) {
    if (cap < 4) return 0;
    out[2] = lo(kLangUsEnglish);
    out[3] = hi(kLangUsEnglish);
    n = 4;
  } else {
    const char *s = string_text(index);
    if (!s) return 0;
    // bLength is one byte, so at most 126 characters fit whatever the room.
    for (; *s && n + 2 <= cap && n + 2 <= 0xFF; s++) {
      out[n++] = (uint8_t)*s;
      out[n++] = 0;
    }
  }
  out[0] = (uint8_t)n;
  out[1] = kDescString;
  return n;
}

}  // namespace usb
