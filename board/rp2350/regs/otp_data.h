// OTP_DATA: the one-time-programmable memory's rows as read through the ECC decoder, one 16-bit row
// per half-word (RP2350 datasheet, OTP chapter: the predefined data layout).
#pragma once

#include <stdint.h>

constexpr uintptr_t OTP_DATA_BASE = 0x40130000;
// CHIPID0 to CHIPID3: the chip's 64-bit random identifier, bits 15:0 in CHIPID0.
constexpr uintptr_t OTP_DATA_CHIPID0 = OTP_DATA_BASE + 0x0;
constexpr unsigned OTP_DATA_CHIPID_ROWS = 4;
