// What each chip's folder gives the shared start-up: its clock plan and the steps that differ.
#pragma once

#include <stdint.h>

struct ChipPll {
  uint32_t refdiv, fbdiv, postdiv1, postdiv2;
};

// board/<chip>/chip_config.h: CHIP_XOSC_HZ, CHIP_CLK_SYS_HZ, CHIP_PLL_SYS, CHIP_PLL_USB.
#include "chip_config.h"

// From board/<chip>/chip_variant.cpp.
// Starts the tick generators of the timer and the watchdog: one tick per `cycles` of clk_ref.
void chip_ticks_start(uint32_t cycles);
// clk_peri's divider, where the chip has one, set to 1.
void chip_clk_peri_divider_one();
// The chip's own steps at reset, before the C++ runtime starts (no .data, no .bss yet).
void chip_early_start();
// The chip's 64-bit unique ID, most significant byte first (RP2350: the OTP chip ID; RP2040: the
// flash part's unique ID). All zeros when it cannot be read.
void chip_unique_id(uint8_t id[8]);
// Reboots into the boot ROM's USB boot mode (the mass-storage drive that takes a UF2). Returns
// only when the ROM offers no way there.
void chip_reboot_to_bootsel();
