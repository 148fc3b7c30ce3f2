// WATCHDOG: the watchdog counter, its scratch registers and the tick generator (RP2040 datasheet
// 4.7.6).
#pragma once

#include <stdint.h>

constexpr uintptr_t WATCHDOG_BASE = 0x40058000;
constexpr uintptr_t WATCHDOG_CTRL = WATCHDOG_BASE + 0x0;
constexpr uint32_t WATCHDOG_CTRL_ENABLE = 1u << 30;
// Written as one: the chip resets at once, whether or not the tick runs.
constexpr uint32_t WATCHDOG_CTRL_TRIGGER = 1u << 31;
constexpr uint32_t WATCHDOG_CTRL_PAUSE_JTAG = 1u << 24;
constexpr uint32_t WATCHDOG_CTRL_PAUSE_DBG0 = 1u << 25;
constexpr uint32_t WATCHDOG_CTRL_PAUSE_DBG1 = 1u << 26;
constexpr uintptr_t WATCHDOG_LOAD = WATCHDOG_BASE + 0x4;
constexpr unsigned WATCHDOG_LOAD_LOAD_LSB = 0;
constexpr unsigned WATCHDOG_LOAD_LOAD_WIDTH = 24;
// SCRATCH0..3 are the firmware's; they survive a watchdog reset.
constexpr uintptr_t WATCHDOG_SCRATCH0 = WATCHDOG_BASE + 0x0c;
constexpr uintptr_t WATCHDOG_SCRATCH1 = WATCHDOG_BASE + 0x10;
// The boot ROM reads SCRATCH4 (a magic number) with SCRATCH5..7 for a vectored boot.
constexpr uintptr_t WATCHDOG_SCRATCH4 = WATCHDOG_BASE + 0x1c;
// The tick feeds both the watchdog and the TIMER.
constexpr uintptr_t WATCHDOG_TICK = WATCHDOG_BASE + 0x2c;
constexpr uint32_t WATCHDOG_TICK_ENABLE = 1u << 9;
constexpr unsigned WATCHDOG_TICK_CYCLES_LSB = 0;
constexpr unsigned WATCHDOG_TICK_CYCLES_WIDTH = 9;

// RP2040-E1: the counter drops by two per tick, so LOAD takes twice the microseconds.
constexpr uint32_t WATCHDOG_LOAD_TICKS_PER_US = 2;
