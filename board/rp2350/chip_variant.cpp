// The RP2350's own start-up steps: the TICKS block's generators for TIMER0 and the watchdog, clk_peri's
// divider, the stack limit of the Cortex-M33, and the chip's unique ID from OTP.
#include "../rp/chip_variant.h"
#include "../rp/reg.h"
#include "regs/clocks.h"
#include "regs/otp_data.h"
#include "regs/ppb.h"
#include "regs/ticks.h"

extern "C" char __stack_limit[];

void chip_ticks_start(uint32_t cycles) {
  uint32_t c = field(cycles, TICKS_TIMER0_CYCLES_TIMER0_CYCLES_LSB,
                     TICKS_TIMER0_CYCLES_TIMER0_CYCLES_WIDTH);
  // The count is loaded while the generator is stopped.
  reg_clear(TICKS_TIMER0_CTRL, TICKS_TIMER0_CTRL_ENABLE);
  reg_write(TICKS_TIMER0_CYCLES, c);
  reg_set(TICKS_TIMER0_CTRL, TICKS_TIMER0_CTRL_ENABLE);
  reg_clear(TICKS_WATCHDOG_CTRL, TICKS_WATCHDOG_CTRL_ENABLE);
  reg_write(TICKS_WATCHDOG_CYCLES, c);
  reg_set(TICKS_WATCHDOG_CTRL, TICKS_WATCHDOG_CTRL_ENABLE);
}

void chip_clk_peri_divider_one() {
  reg_write(CLOCKS_CLK_PERI_DIV, field(1, CLOCKS_CLK_PERI_DIV_INT_LSB, CLOCKS_CLK_PERI_DIV_INT_WIDTH));
}

// The boot ROM has set VTOR, the stack pointer and the flash's XIP mode (its own choice, kept: no
// second-stage boot on this chip), and leaves the core in Secure state with every peripheral open
// to Secure code (ACCESSCTRL's reset state). A stack that grows into the heap faults at once
// (MSPLIM, before anything deeper than the reset handler runs), and the HardFault that follows may
// push below the limit: with the check left on there, the core would lock up instead of running
// the fault handler, which puts the heater lines safe and reboots.
void chip_early_start() {
  __asm volatile("msr msplim, %0" ::"r"(__stack_limit));
  // The core's own registers have no set/clear aliases: read, modify, write.
  reg_write(PPB_CCR, reg_read(PPB_CCR) | PPB_CCR_STKOFHFNMIGN);
}

// The ID's most significant byte first: CHIPID3's high byte leads.
void chip_unique_id(uint8_t id[8]) {
  for (unsigned row = 0; row < OTP_DATA_CHIPID_ROWS; row++) {
    uint16_t v = *reinterpret_cast<volatile uint16_t *>(OTP_DATA_CHIPID0 + 2 * row);
    id[7 - 2 * row] = (uint8_t)v;
    id[6 - 2 * row] = (uint8_t)(v >> 8);
  }
}
