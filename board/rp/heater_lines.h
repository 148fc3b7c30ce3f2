// The heater's two switches at their safe levels (power switch open, supply off), written straight
// to SIO: for the paths that leave the firmware for good (a fault, a reboot into the boot ROM), which
// may not call into it.
#pragma once

#include "../../src/board_defines.h"
#include "reg.h"
#include "regs/sio.h"

inline __attribute__((always_inline)) void heater_lines_safe() {
  reg_write(SIO_GPIO_OUT_SET, 1u << PIN_POWER_N);
  reg_write(SIO_GPIO_OUT_CLR, 1u << PIN_HEATER_SUPPLY);
}
