// Small helpers for the emulator's messages and byte fields.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "tools/zeb-image/text.h"

namespace chip {

// The one escaping of bytes from an image in a message, shared with the image tool.
using zebimg::printable;

// An address or register value as the datasheets write it.
inline std::string hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%08llx", (unsigned long long)v);
  return b;
}

inline uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

__attribute__((format(printf, 1, 2))) inline std::string strf(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace chip
