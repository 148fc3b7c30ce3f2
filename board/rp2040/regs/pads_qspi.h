// PADS_QSPI: the flash's pad controls (RP2040 datasheet 2.19.6.4).
#pragma once

#include <stdint.h>

constexpr uintptr_t PADS_QSPI_BASE = 0x40020000;
// VOLTAGE_SELECT, then the pads SCLK, SD0 to SD3 and SS, one word each.
constexpr uintptr_t PADS_QSPI_VOLTAGE_SELECT = PADS_QSPI_BASE + 0x00;
constexpr uintptr_t PADS_QSPI_GPIO_QSPI_SS = PADS_QSPI_BASE + 0x18;
