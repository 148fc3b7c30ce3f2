// The simulated board's busiest Pico SDK calls, inline in the firmware's own code: a loop pass
// makes some 230 pin writes and a hundred waits, and most pin writes concern no device.
#pragma once

#include "board.h"

namespace sim {
// Everything the inline paths leave: a trace, a device new to the board, a pin out of range.
void put_passed_on(uint gpio, bool value);
void format_passed_on();
// A read the inline path leaves: any length but the firmware's three bytes, or a board that is not
// calm once the bus time has passed (bus_done: it has).
int read_passed_on(uint8_t repeated_tx_data, uint8_t *dst, size_t len, bool bus_done);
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
      fe->calm_edge(b, (int)gpio, value);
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

// The firmware's 3-byte read on a calm board: the bus time, then the front end's answer, with no
// event to record. A clock hook that runs during the bus time may stir the board.
inline int spi_read_blocking(spi_inst_t *, uint8_t repeated_tx_data, uint8_t *dst, size_t len) {
  sim::Board &b = sim::the_board;
  if (len != 3) return sim::read_passed_on(repeated_tx_data, dst, len, false);
  b.advance(b.bus_us(3));
  dst[0] = dst[1] = dst[2] = 0;
  sim::Peripheral *fe = b.front_end;
  if (!fe || !b.calm()) return sim::read_passed_on(repeated_tx_data, dst, len, true);
  const uint8_t tx[3] = {repeated_tx_data, repeated_tx_data, repeated_tx_data};
  fe->spi_transfer(b, tx, dst, 3);
  return 3;
}
