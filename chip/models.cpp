// The blocks of each chip on the bus, at the addresses of its SVD, and their RESETS bits.
#include <string.h>

#include "core.h"

namespace chip {

int Models::reset_bit(Kind k, const char *name) {
  // RESETS.RESET's fields (RP2040 datasheet 2.14.3, RP2350 7.5.3).
  static const char *const rp2040[] = {"ADC",      "BUSCTRL", "DMA",     "I2C0",       "I2C1",
                                       "IO_BANK0", "IO_QSPI", "JTAG",    "PADS_BANK0", "PADS_QSPI",
                                       "PIO0",     "PIO1",    "PLL_SYS", "PLL_USB",    "PWM",
                                       "RTC",      "SPI0",    "SPI1",    "SYSCFG",     "SYSINFO",
                                       "TBMAN",    "TIMER",   "UART0",   "UART1",      "USBCTRL"};
  static const char *const rp2350[] = {
      "ADC",    "BUSCTRL",    "DMA",       "HSTX",  "I2C0",   "I2C1",    "IO_BANK0", "IO_QSPI",
      "JTAG",   "PADS_BANK0", "PADS_QSPI", "PIO0",  "PIO1",   "PIO2",    "PLL_SYS",  "PLL_USB",
      "PWM",    "SHA256",     "SPI0",      "SPI1",  "SYSCFG", "SYSINFO", "TBMAN",    "TIMER0",
      "TIMER1", "TRNG",       "UART0",     "UART1", "USBCTRL"};
  const char *const *names = k == Kind::rp2040 ? rp2040 : rp2350;
  size_t n = k == Kind::rp2040 ? sizeof rp2040 / sizeof *rp2040 : sizeof rp2350 / sizeof *rp2350;
  for (size_t i = 0; i < n; i++)
    if (strcmp(names[i], name) == 0) return (int)i;
  return -1;
}

void Models::build(Core &c, Usb &usb) {
  Kind k = c.kind;
  auto bit = [k](const char *n) { return reset_bit(k, n); };
  resets.reset(new Resets(c));
  clocks.reset(new Clocks(c));
  xosc.reset(new Xosc(c));
  pll_sys.reset(new Pll(c, "PLL_SYS", bit("PLL_SYS")));
  pll_usb.reset(new Pll(c, "PLL_USB", bit("PLL_USB")));
  if (k == Kind::rp2350) ticks.reset(new Ticks(c));
  watchdog.reset(new Watchdog(c));
  timer.reset(new Timer(c, k == Kind::rp2040 ? "TIMER" : "TIMER0",
                        bit(k == Kind::rp2040 ? "TIMER" : "TIMER0")));
  pads.reset(new Pads(c, bit("PADS_BANK0")));
  io.reset(new IoBank(c, bit("IO_BANK0")));
  sio.reset(new Sio(c));
  spi.reset(new Spi(c, bit("SPI0")));
  this->usb.reset(new UsbRegs(c, usb, bit("USBCTRL")));
  // Kept and nothing more: what the ROM and the start-up touch without needing a behaviour.
  plain.emplace_back(new Plain(c, "PSM", -1));
  psm = plain.back().get();
  plain.emplace_back(new Plain(c, "SYSCFG", bit("SYSCFG")));
  Ssi *ssi = k == Kind::rp2040 ? new Ssi(c) : nullptr;
  if (ssi) plain.emplace_back(ssi);
  plain.emplace_back(new IoQspi(c, bit("IO_QSPI"), ssi));
  plain.emplace_back(new Plain(c, "PADS_QSPI", bit("PADS_QSPI")));
  pads_qspi = plain.back().get();
  plain.emplace_back(new Plain(c, "PPB", -1, false));
  ppb = plain.back().get();
  if (k == Kind::rp2350) plain.emplace_back(new Plain(c, "QMI", -1));
  // In the order a reset takes them: the timer's rate comes from the tick generators.
  all = {resets.get(), clocks.get(), xosc.get(), pll_sys.get(), pll_usb.get(), watchdog.get()};
  if (ticks) all.push_back(ticks.get());
  for (Block *b : {(Block *)timer.get(), (Block *)pads.get(), (Block *)io.get(), (Block *)sio.get(),
                   (Block *)spi.get(), (Block *)this->usb.get()})
    all.push_back(b);
  for (auto &p : plain) all.push_back(p.get());
}

Block *Models::find(const std::string &name) const {
  for (Block *b : all)
    if (name == b->svd().name) return b;
  return nullptr;
}

}  // namespace chip
