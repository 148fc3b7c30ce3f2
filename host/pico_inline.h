// The simulated board's busiest Pico SDK calls, inline in the firmware's own code: a loop pass
// makes some 230 pin writes and a hundred waits, and most pin writes concern no device.
#pragma once

#include "board.h"

namespace sim {
// Everything the inline paths leave: a trace, a device new to the board, a pin out of range.
void put_passed_on(uint gpio, bool value);
void format_passed_on();
}  // namespace sim

// On a calm board, a put that changes no level does nothing and only a watched pin's change
// reaches the front end.
inline void gpio_put(uint gpio, bool value) {
  sim::Board &b = sim::the_board;
  if (gpio < (uint)sim::Board::PINS && b.calm()) {
    if (b.level[gpio] == value) return;
    b.level[gpio] = value;
    if ((b.watch >> gpio) & 1u) {  // never set without a front end
      sim::Peripheral *fe = b.front_end;
      fe->gpio_changed(b, (int)gpio, value);
      b.watch = fe->watched_pins;
    }
    return;
  }
  sim::put_passed_on(gpio, value);
}

inline void spi_set_format(spi_inst_t *, uint data_bits, spi_cpol_t cpol, spi_cpha_t cpha,
                           spi_order_t order) {
  sim::Board &b = sim::the_board;
  b.spi_bits = (int)data_bits;
  b.spi_cpol = cpol;
  b.spi_cpha = cpha;
  b.spi_msb_first = order == SPI_MSB_FIRST;
  if (b.calm() && (!b.front_end || !b.front_end->hears_format)) return;
  sim::format_passed_on();
}

inline void sleep_us(uint64_t us) { sim::the_board.advance(us); }
inline void sleep_ms(uint32_t ms) { sim::the_board.advance((uint64_t)ms * 1000); }
