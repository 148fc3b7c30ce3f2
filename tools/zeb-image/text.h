// Small text helpers for the tool's messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zebimg {

inline std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

inline std::string hex_offset(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
  return buf;
}

// Bytes taken from an image (a symbol name, a ROM lookup code) as a message may quote them:
// printable ASCII as it is, a backslash doubled, anything else as \xHH, so that no control
// character from a hostile image reaches the terminal that shows the message.
inline std::string printable(const std::string &bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace zebimg
