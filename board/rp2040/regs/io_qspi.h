// IO_QSPI: the flash pins' function and overrides (RP2040 datasheet 2.19.6.2).
#pragma once

#include <stdint.h>

constexpr uintptr_t IO_QSPI_BASE = 0x40018000;
constexpr uintptr_t IO_QSPI_GPIO_QSPI_SS_CTRL = IO_QSPI_BASE + 0x0c;
// OUTOVER: the pin's output as the function drives it, inverted, forced low or forced high.
constexpr uint32_t IO_QSPI_GPIO_QSPI_SS_CTRL_OUTOVER_LSB = 8;
constexpr uint32_t IO_QSPI_GPIO_QSPI_SS_CTRL_OUTOVER_BITS = 3u << 8;
constexpr uint32_t IO_QSPI_GPIO_QSPI_SS_CTRL_OUTOVER_VALUE_LOW = 2;
