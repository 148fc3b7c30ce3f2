// Clock and reset start-up shared by both chips: the 12 MHz crystal, PLL_SYS and PLL_USB, clk_ref,
// clk_sys (through the glitchless mux), clk_usb and clk_peri, the 1 MHz ticks, and the blocks the
// backend uses taken out of reset. The chips differ in register offsets and field positions (their
// regs/ headers) and in a few steps (chip_variant.h).
#include "chip.h"
#include "chip_variant.h"
#include "reg.h"
#include "regs/clocks.h"
#include "regs/pll.h"
#include "regs/resets.h"
#include "regs/xosc.h"

namespace {

// Start-up time for the crystal, in the units of 256 crystal cycles that STARTUP.DELAY counts: a
// 12 MHz crystal usually settles within 1 ms, a slow part or a cold board can take several; 6 ms
// covers those for a one-off wait at power-up.
const uint32_t XOSC_STARTUP_CYCLES_PER_UNIT = 256;
const uint32_t XOSC_STARTUP_MS = 6;

// The clk_sys and clk_ref selection registers are one-hot of the selected source.
uint32_t selected(uint32_t src) { return 1u << src; }

void xosc_start() {
  reg_write(XOSC_CTRL, field(XOSC_CTRL_FREQ_RANGE_VALUE_1_15MHZ, XOSC_CTRL_FREQ_RANGE_LSB,
                             XOSC_CTRL_FREQ_RANGE_WIDTH));
  uint32_t delay = (CHIP_XOSC_HZ / 1000 * XOSC_STARTUP_MS + XOSC_STARTUP_CYCLES_PER_UNIT - 1) /
                   XOSC_STARTUP_CYCLES_PER_UNIT;
  reg_write(XOSC_STARTUP, field(delay, XOSC_STARTUP_DELAY_LSB, XOSC_STARTUP_DELAY_WIDTH));
  reg_set(XOSC_CTRL,
          field(XOSC_CTRL_ENABLE_VALUE_ENABLE, XOSC_CTRL_ENABLE_LSB, XOSC_CTRL_ENABLE_WIDTH));
  while (!(reg_read(XOSC_STATUS) & XOSC_STATUS_STABLE)) {
  }
}

// The datasheets' order: dividers set while powered down, power and VCO up, lock, then the post
// dividers set and powered.
void pll_start(uintptr_t base, const ChipPll &pll) {
  reg_write(base + PLL_SYS_CS_OFFSET,
            field(pll.refdiv, PLL_SYS_CS_REFDIV_LSB, PLL_SYS_CS_REFDIV_WIDTH));
  reg_write(base + PLL_SYS_FBDIV_INT_OFFSET, pll.fbdiv);
  reg_clear(base + PLL_SYS_PWR_OFFSET, PLL_SYS_PWR_PD | PLL_SYS_PWR_VCOPD);
  while (!(reg_read(base + PLL_SYS_CS_OFFSET) & PLL_SYS_CS_LOCK)) {
  }
  reg_write(base + PLL_SYS_PRIM_OFFSET,
            field(pll.postdiv1, PLL_SYS_PRIM_POSTDIV1_LSB, PLL_SYS_PRIM_POSTDIV1_WIDTH) |
                field(pll.postdiv2, PLL_SYS_PRIM_POSTDIV2_LSB, PLL_SYS_PRIM_POSTDIV2_WIDTH));
  reg_clear(base + PLL_SYS_PWR_OFFSET, PLL_SYS_PWR_POSTDIVPD);
}

// clk_sys never runs from a source while that source changes: it moves to clk_ref (glitchless)
// before the aux mux is touched, and back once the aux source runs.
void clk_sys_from_pll() {
  reg_clear(CLOCKS_CLK_SYS_CTRL, CLOCKS_CLK_SYS_CTRL_SRC);
  while (reg_read(CLOCKS_CLK_SYS_SELECTED) != selected(CLOCKS_CLK_SYS_CTRL_SRC_VALUE_CLK_REF)) {
  }
  reg_write(CLOCKS_CLK_SYS_DIV, field(1, CLOCKS_CLK_SYS_DIV_INT_LSB, CLOCKS_CLK_SYS_DIV_INT_WIDTH));
  reg_write_masked(CLOCKS_CLK_SYS_CTRL,
                   field(CLOCKS_CLK_SYS_CTRL_AUXSRC_VALUE_CLKSRC_PLL_SYS,
                         CLOCKS_CLK_SYS_CTRL_AUXSRC_LSB, CLOCKS_CLK_SYS_CTRL_AUXSRC_WIDTH),
                   field_mask(CLOCKS_CLK_SYS_CTRL_AUXSRC_LSB, CLOCKS_CLK_SYS_CTRL_AUXSRC_WIDTH));
  reg_set(CLOCKS_CLK_SYS_CTRL, CLOCKS_CLK_SYS_CTRL_SRC);
  while (reg_read(CLOCKS_CLK_SYS_SELECTED) !=
         selected(CLOCKS_CLK_SYS_CTRL_SRC_VALUE_CLKSRC_CLK_SYS_AUX)) {
  }
}

void clk_ref_from_xosc() {
  reg_write_masked(CLOCKS_CLK_REF_CTRL,
                   field(CLOCKS_CLK_REF_CTRL_SRC_VALUE_XOSC_CLKSRC, CLOCKS_CLK_REF_CTRL_SRC_LSB,
                         CLOCKS_CLK_REF_CTRL_SRC_WIDTH),
                   field_mask(CLOCKS_CLK_REF_CTRL_SRC_LSB, CLOCKS_CLK_REF_CTRL_SRC_WIDTH));
  while (reg_read(CLOCKS_CLK_REF_SELECTED) != selected(CLOCKS_CLK_REF_CTRL_SRC_VALUE_XOSC_CLKSRC)) {
  }
  reg_write(CLOCKS_CLK_REF_DIV, field(1, CLOCKS_CLK_REF_DIV_INT_LSB, CLOCKS_CLK_REF_DIV_INT_WIDTH));
}

// clk_usb and clk_peri have no glitchless mux: each is stopped while its source changes. Both are
// stopped from reset until here, so there is nothing running to wait out.
void clk_usb_from_pll_usb() {
  reg_clear(CLOCKS_CLK_USB_CTRL, CLOCKS_CLK_USB_CTRL_ENABLE);
  reg_write(CLOCKS_CLK_USB_DIV, field(1, CLOCKS_CLK_USB_DIV_INT_LSB, CLOCKS_CLK_USB_DIV_INT_WIDTH));
  reg_write(CLOCKS_CLK_USB_CTRL,
            field(CLOCKS_CLK_USB_CTRL_AUXSRC_VALUE_CLKSRC_PLL_USB, CLOCKS_CLK_USB_CTRL_AUXSRC_LSB,
                  CLOCKS_CLK_USB_CTRL_AUXSRC_WIDTH));
  reg_set(CLOCKS_CLK_USB_CTRL, CLOCKS_CLK_USB_CTRL_ENABLE);
}

void clk_peri_from_clk_sys() {
  reg_clear(CLOCKS_CLK_PERI_CTRL, CLOCKS_CLK_PERI_CTRL_ENABLE);
  chip_clk_peri_divider_one();
  reg_write(CLOCKS_CLK_PERI_CTRL,
            field(CLOCKS_CLK_PERI_CTRL_AUXSRC_VALUE_CLK_SYS, CLOCKS_CLK_PERI_CTRL_AUXSRC_LSB,
                  CLOCKS_CLK_PERI_CTRL_AUXSRC_WIDTH));
  reg_set(CLOCKS_CLK_PERI_CTRL, CLOCKS_CLK_PERI_CTRL_ENABLE);
}

}  // namespace

void chip_unreset_block(uint32_t bits) {
  reg_clear(RESETS_RESET, bits);
  while ((reg_read(RESETS_RESET_DONE) & bits) != bits) {
  }
}

void chip_reset_block(uint32_t bits) {
  reg_set(RESETS_RESET, bits);
  chip_unreset_block(bits);
}

uint32_t chip_clk_sys_hz() { return CHIP_CLK_SYS_HZ; }
uint32_t chip_clk_peri_hz() { return CHIP_CLK_SYS_HZ; }

void chip_init() {
  // The resuscitation circuit would switch clk_sys back to ROSC if it saw clk_sys stop.
  reg_clear(CLOCKS_CLK_SYS_RESUS_CTRL, CLOCKS_CLK_SYS_RESUS_CTRL_ENABLE);
  xosc_start();
  // Off the PLLs before they are reset, then clk_ref from the crystal.
  reg_clear(CLOCKS_CLK_SYS_CTRL, CLOCKS_CLK_SYS_CTRL_SRC);
  while (reg_read(CLOCKS_CLK_SYS_SELECTED) != selected(CLOCKS_CLK_SYS_CTRL_SRC_VALUE_CLK_REF)) {
  }
  clk_ref_from_xosc();
  // 1 µs ticks for the timer and the watchdog, from clk_ref.
  chip_ticks_start(CHIP_XOSC_HZ / 1000000);

  chip_reset_block(RESETS_RESET_PLL_SYS | RESETS_RESET_PLL_USB);
  pll_start(PLL_SYS_BASE, CHIP_PLL_SYS);
  pll_start(PLL_USB_BASE, CHIP_PLL_USB);
  clk_sys_from_pll();
  clk_usb_from_pll_usb();
  clk_peri_from_clk_sys();

  chip_unreset_block(RESETS_RESET_IO_BANK0 | RESETS_RESET_PADS_BANK0 | RESETS_RESET_SPI0 |
                     RESETS_RESET_TIMER | RESETS_RESET_USBCTRL | RESETS_RESET_SYSCFG);
}
