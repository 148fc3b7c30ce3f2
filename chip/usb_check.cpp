// The host's checks of a full-speed CDC ACM device's descriptors (USB 2.0 9.6, CDC 1.2 5.2 and
// PSTN 1.2 5.3): what Linux needs to bind cdc_acm, and the limits of a full-speed bus.
#include <stdarg.h>
#include <stdio.h>

#include "text.h"
#include "usb_host.h"

namespace chip {
namespace {

constexpr uint8_t kDescDevice = 1;
constexpr uint8_t kDescConfiguration = 2;
constexpr uint8_t kDescString = 3;
constexpr uint8_t kDescInterface = 4;
constexpr uint8_t kDescEndpoint = 5;
constexpr uint8_t kDescCsInterface = 0x24;
constexpr uint8_t kClassComm = 2;
constexpr uint8_t kSubclassAcm = 2;
constexpr uint8_t kClassData = 0x0A;
constexpr uint8_t kFuncHeader = 0;
constexpr uint8_t kFuncCallManagement = 1;
constexpr uint8_t kFuncAcm = 2;
constexpr uint8_t kFuncUnion = 6;
constexpr uint8_t kEpIn = 0x80;
constexpr uint8_t kEpBulk = 2;
constexpr uint8_t kEpInterrupt = 3;

struct Ep {
  uint8_t address;
  uint8_t type;
  uint16_t max_packet;
};

struct Interface {
  uint8_t number = 0, cls = 0, subclass = 0, declared_eps = 0;
  bool functional[7] = {};  // by functional descriptor subtype, up to union
  int union_master = -1, union_slave = -1;
  std::vector<Ep> eps;
};

std::string check_endpoint(const uint8_t *p, size_t at, Interface *in) {
  if (p[0] < 7) return strf("endpoint descriptor at offset %zu: bLength %u, expected 7", at, p[0]);
  if (!in) return strf("endpoint descriptor at offset %zu stands before any interface", at);
  const Ep e = {p[2], (uint8_t)(p[3] & 3), le16(p + 4)};
  if ((e.address & 0x0F) == 0 || (e.address & 0x70))
    return strf("endpoint descriptor at offset %zu: bEndpointAddress 0x%02X", at, e.address);
  // A full-speed bulk endpoint takes 8, 16, 32 or 64 bytes, an interrupt one at most 64
  // (USB 2.0 5.8.3, 5.7.3); bits 11 and 12 are for high speed only.
  if (e.type == kEpBulk && e.max_packet != 8 && e.max_packet != 16 && e.max_packet != 32 &&
      e.max_packet != 64)
    return strf(
        "endpoint 0x%02X: wMaxPacketSize %u, a full-speed bulk endpoint takes 8, 16, 32 "
        "or 64",
        e.address, e.max_packet);
  if (e.type == kEpInterrupt && (e.max_packet == 0 || e.max_packet > 64))
    return strf(
        "endpoint 0x%02X: wMaxPacketSize %u, a full-speed interrupt endpoint takes 1 to "
        "64",
        e.address, e.max_packet);
  in->eps.push_back(e);
  return "";
}

std::string close_interface(const Interface *in) {
  if (in && in->eps.size() != in->declared_eps)
    return strf("interface %u: bNumEndpoints %u but %zu endpoint descriptors follow", in->number,
                in->declared_eps, in->eps.size());
  return "";
}

const Ep *find_ep(const Interface &in, uint8_t type, bool dir_in) {
  for (const Ep &e : in.eps)
    if (e.type == type && ((e.address & kEpIn) != 0) == dir_in) return &e;
  return nullptr;
}

}  // namespace

std::string usb_check_device(const std::vector<uint8_t> &d) {
  if (d.size() != 18)
    return strf("GET_DESCRIPTOR(device, 18) returned %zu bytes, expected 18", d.size());
  if (d[0] != 18) return strf("device descriptor: bLength %u, expected 18", d[0]);
  if (d[1] != kDescDevice) return strf("device descriptor: bDescriptorType %u, expected 1", d[1]);
  const unsigned bcd = le16(&d[2]);
  if (bcd != 0x0200 && bcd != 0x0110)
    return strf("device descriptor: bcdUSB 0x%04X, expected 0x0200 or 0x0110", bcd);
  if (d[7] != 8 && d[7] != 16 && d[7] != 32 && d[7] != 64)
    return strf("device descriptor: bMaxPacketSize0 %u, expected 8, 16, 32 or 64", d[7]);
  if (d[17] == 0) return "device descriptor: bNumConfigurations 0, expected at least 1";
  return "";
}

std::string usb_check_configuration(const std::vector<uint8_t> &d, UsbCdcFunction *f) {
  if (d.size() < 9 || d[0] != 9 || d[1] != kDescConfiguration)
    return "configuration descriptor: the header is not bLength 9, bDescriptorType 2";
  if (le16(&d[2]) != d.size())
    return strf("configuration descriptor: wTotalLength %u but %zu bytes came", le16(&d[2]),
                d.size());
  if (d[5] == 0) return "configuration descriptor: bConfigurationValue 0 cannot be selected";
  std::vector<Interface> ifs;
  Interface *cur = nullptr;
  bool alternate = false;  // inside an alternate setting, which the host leaves alone
  std::string problem;
  for (size_t at = d[0]; at < d.size(); at += d[at]) {
    const uint8_t *p = &d[at];
    if (d.size() - at < 2 || p[0] < 2 || p[0] > d.size() - at)
      return strf(
          "configuration descriptor: the descriptor at offset %zu has bLength %u, which "
          "does not fit in wTotalLength %zu",
          at, p[0], d.size());
    switch (p[1]) {
      case kDescInterface:
        if (p[0] < 9)
          return strf("interface descriptor at offset %zu: bLength %u, expected 9", at, p[0]);
        if (!(problem = close_interface(cur)).empty()) return problem;
        cur = nullptr;
        alternate = p[3] != 0;
        if (alternate) break;
        for (const Interface &in : ifs)
          if (in.number == p[2]) return strf("interface %u is described twice", p[2]);
        ifs.emplace_back();
        cur = &ifs.back();
        cur->number = p[2];
        cur->declared_eps = p[4];
        cur->cls = p[5];
        cur->subclass = p[6];
        break;
      case kDescEndpoint:
        if (alternate) break;
        if (!(problem = check_endpoint(p, at, cur)).empty()) return problem;
        break;
      case kDescCsInterface:
        if (!cur || p[0] < 3) break;
        if (p[2] < sizeof cur->functional) cur->functional[p[2]] = true;
        if (p[2] == kFuncUnion) {
          if (p[0] < 5)
            return strf("union functional descriptor at offset %zu: bLength %u, expected 5", at,
                        p[0]);
          cur->union_master = p[3];
          cur->union_slave = p[4];
        }
        break;
      default:
        break;
    }
  }
  if (!(problem = close_interface(cur)).empty()) return problem;
  if (ifs.size() != d[4])
    return strf("configuration descriptor: bNumInterfaces %u but %zu interfaces are present", d[4],
                ifs.size());

  const Interface *comm = nullptr;
  for (const Interface &in : ifs)
    if (in.cls == kClassComm && in.subclass == kSubclassAcm) comm = &in;
  if (!comm) return "no CDC communication interface (class 2, subclass 2)";
  const struct {
    uint8_t subtype;
    const char *name;
  } needed[] = {{kFuncHeader, "header"},
                {kFuncCallManagement, "call management"},
                {kFuncAcm, "abstract control management"},
                {kFuncUnion, "union"}};
  for (const auto &n : needed)
    if (!comm->functional[n.subtype])
      return strf("communication interface %u lacks the %s functional descriptor", comm->number,
                  n.name);
  if (comm->union_master != comm->number)
    return strf("union functional descriptor: bControlInterface %d, expected %u",
                comm->union_master, comm->number);
  const Ep *notify = find_ep(*comm, kEpInterrupt, true);
  if (!notify) return strf("communication interface %u has no interrupt IN endpoint", comm->number);
  const Interface *data = nullptr;
  for (const Interface &in : ifs)
    if (in.number == comm->union_slave) data = &in;
  if (!data || data->cls != kClassData)
    return strf(
        "union functional descriptor: bSubordinateInterface0 %d is not a data interface "
        "(class 0x0A)",
        comm->union_slave);
  const Ep *in = find_ep(*data, kEpBulk, true);
  const Ep *out = find_ep(*data, kEpBulk, false);
  if (data->eps.size() != 2 || !in || !out)
    return strf("data interface %u: expected one bulk IN and one bulk OUT endpoint", data->number);

  f->config_value = d[5];
  f->comm_interface = comm->number;
  f->notify = {notify->address & 0x0Fu, notify->max_packet};
  f->bulk_in = {in->address & 0x0Fu, in->max_packet};
  f->bulk_out = {out->address & 0x0Fu, out->max_packet};
  return "";
}

std::string usb_check_string(const std::vector<uint8_t> &d, unsigned index) {
  if (d.size() < 2) return strf("string descriptor %u: %zu bytes came", index, d.size());
  if (d[1] != kDescString)
    return strf("string descriptor %u: bDescriptorType %u, expected 3", index, d[1]);
  if (d[0] % 2) return strf("string descriptor %u: bLength %u is odd", index, d[0]);
  if (d[0] != d.size())
    return strf("string descriptor %u: bLength %u but %zu bytes came", index, d[0], d.size());
  if (index == 0 && d[0] < 4) return "string descriptor 0 lists no language";
  return "";
}

}  // namespace chip
