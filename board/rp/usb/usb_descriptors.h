// The USB descriptors of the board's CDC ACM serial device and the numbers they fix.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace usb {

// pid.codes' test pair (VID 0x1209, PID 0x0001), documented as free for use in test setups.
constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x0001;
// bcdDevice: the firmware's version, major and minor in binary-coded decimal (0x0102 is 1.2).
#ifdef ZEB_VERSION_BCD
constexpr uint16_t kDeviceRelease = ZEB_VERSION_BCD;
#else
constexpr uint16_t kDeviceRelease = 0x0100;
#endif

constexpr uint16_t kEp0Size = 64;
constexpr uint16_t kBulkSize = 64;
constexpr uint16_t kNotifySize = 16;

// Endpoint numbers (direction bit not included) and interface numbers.
constexpr uint8_t kNotifyEp = 1;  // interrupt IN
constexpr uint8_t kDataEp = 2;    // bulk IN and bulk OUT
constexpr uint8_t kCommInterface = 0;
constexpr uint8_t kDataInterface = 1;
constexpr uint8_t kInterfaceCount = 2;
constexpr uint8_t kConfigurationValue = 1;

// Descriptor types (USB 2.0 table 9-5, CDC 1.2 table 12).
constexpr uint8_t kDescDevice = 1;
constexpr uint8_t kDescConfiguration = 2;
constexpr uint8_t kDescString = 3;
constexpr uint8_t kDescInterface = 4;
constexpr uint8_t kDescEndpoint = 5;
constexpr uint8_t kDescDeviceQualifier = 6;
constexpr uint8_t kDescInterfaceAssociation = 11;
constexpr uint8_t kDescCsInterface = 0x24;

// String indexes.
constexpr uint8_t kStrLanguages = 0;
constexpr uint8_t kStrManufacturer = 1;
constexpr uint8_t kStrProduct = 2;
constexpr uint8_t kStrSerial = 3;
constexpr uint8_t kStrCount = 4;

extern const uint8_t kDeviceDescriptor[18];
extern const uint8_t kConfigurationDescriptor[75];

// The serial number string: "ZEB-" and the chip's 64-bit unique ID in 16 hexadecimal digits, most
// significant byte first, so that each board has a name of its own under /dev/serial/by-id/.
// All zeros until the ID is set, before the device connects.
constexpr size_t kChipIdSize = 8;
void set_serial_number(const uint8_t id[kChipIdSize]);

// The ASCII text of string `index` (1..3), or null for an unknown index.
const char *string_text(uint8_t index);

// Writes string descriptor `index` into out (room for `cap` bytes) and returns its length, or 0
// when there is no such string. Index 0 is the list of languages (US English only).
size_t string_descriptor(uint8_t index, uint8_t *out, size_t cap);

}  // namespace usb
