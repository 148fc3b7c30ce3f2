// The Pico SDK operations on the simulated board.
#include "../src/platform/pico_sdk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "board.h"

using sim::board;
using sim::Ev;

struct spi_inst {
  int unused;
};
static spi_inst spi0_block;
spi_inst_t *const spi0 = &spi0_block;

static bool valid_pin(uint gpio) { return gpio < (uint)sim::Board::PINS; }

void gpio_init(uint gpio) {
  if (!valid_pin(gpio)) return;
  sim::Board &b = board();
  b.function[gpio] = GPIO_FUNC_SIO;
  b.output[gpio] = false;
  b.level[gpio] = false;
  b.stir();
  b.record(Ev::GpioInit, (int)gpio, 0);
}

void gpio_set_dir(uint gpio, bool out) {
  if (!valid_pin(gpio)) return;
  sim::Board &b = board();
  b.output[gpio] = out;
  b.stir();
  b.record(Ev::GpioDir, (int)gpio, out);
}

// The front end's watched pins may change with every call into it.
static void tell(sim::Board &b, sim::Peripheral *fe, uint gpio, bool value) {
  b.lines_moved = false;
  b.told = fe;
  fe->gpio_changed(b, (int)gpio, value);
  b.watch = fe->watched_pins;
}

void sim::put_passed_on(uint gpio, bool value) {
  if (!valid_pin(gpio)) return;
  sim::Board &b = board();
  bool changed = b.level[gpio] != value;
  b.level[gpio] = value;
  sim::Peripheral *fe = b.front_end;
  b.record(Ev::GpioLevel, (int)gpio, value);
  if (fe && (b.lines_moved || fe != b.told || (changed && ((fe->watched_pins >> gpio) & 1u))))
    tell(b, fe, gpio, value);
  else if (!fe) {
    b.told = nullptr;
    b.watch = 0;
  }
  b.settle();
}

void gpio_set_function(uint gpio, enum gpio_function fn) {
  if (!valid_pin(gpio)) return;
  board().function[gpio] = fn;
  board().record(Ev::GpioFunc, (int)gpio, fn);
}

uint spi_init(spi_inst_t *, uint baudrate) {
  sim::Board &b = board();
  b.spi_enabled = true;
  b.spi_baud = baudrate;
  b.spi_bits = 8;
  b.spi_cpol = b.spi_cpha = 0;
  b.record(Ev::SpiInit, -1, (int)baudrate);
  return baudrate;
}

void sim::format_passed_on() {
  sim::Board &b = board();
  if (b.recording())
    b.record_event(Ev::SpiFormat, b.address(), b.spi_cpol * 2 + b.spi_cpha, nullptr, 0);
  if (b.front_end) b.front_end->spi_format_changed(b);
  b.settle();
}

// A front end on a calm board has heard of every line that matters and stays as it was; otherwise
// it may look at the lines again, and so change what it watches.
static void transfer(sim::Board &b, const uint8_t *tx, uint8_t *rx, size_t n) {
  sim::Peripheral *fe = b.front_end;
  if (!fe) return;
  bool calm = b.calm();
  fe->spi_transfer(b, tx, rx, n);
  if (calm) return;
  if (fe == b.told) b.watch = fe->watched_pins;
  b.settle();
}

int spi_write_blocking(spi_inst_t *, const uint8_t *src, size_t len) {
  sim::Board &b = board();
  b.advance(b.bus_us(len));
  transfer(b, src, nullptr, len);
  if (b.recording())
    b.record_event(Ev::SpiWrite, b.address(), b.spi_cpol * 2 + b.spi_cpha, src, len);
  return (int)len;
}

int sim::read_passed_on(uint8_t repeated_tx_data, uint8_t *dst, size_t len, bool bus_done) {
  sim::Board &b = board();
  uint8_t small[16];
  std::vector<uint8_t> large;  // only for a read longer than the firmware ever makes
  uint8_t *tx = small;
  if (len > sizeof small) {
    large.resize(len);
    tx = large.data();
  }
  memset(tx, repeated_tx_data, len);
  memset(dst, 0, len);
  if (!bus_done) b.advance(b.bus_us(len));
  transfer(b, tx, dst, len);
  if (b.recording())
    b.record_event(Ev::SpiRead, b.address(), b.spi_cpol * 2 + b.spi_cpha, dst, len);
  return (int)len;
}

// The watchdog fires while the firmware waits for it.
void tight_loop_contents() {
  sim::Board &b = board();
  if (b.reboot_pending) {
    if (b.now_us < b.reboot_at) b.advance(b.reboot_at - b.now_us);
    throw sim::Reboot{};
  }
  b.advance(1);
}

int spin_lock_claim_unused(bool required) {
  sim::Board &b = board();
  for (int i = 0; i < 32; i++) {
    if (!(b.locks_claimed & (1u << i))) {
      b.locks_claimed |= 1u << i;
      return i;
    }
  }
  if (required) {
    fprintf(stderr, "sim: no free spin lock\n");
    abort();
  }
  return -1;
}

static spin_lock_t lock_words[32];

spin_lock_t *spin_lock_init(uint lock_num) {
  spin_lock_t *l = &lock_words[lock_num % 32];
  *l = 0;
  return l;
}

// One thread only: a lock found taken can never be freed, which is a firmware fault.
void spin_lock_unsafe_blocking(spin_lock_t *lock) {
  if (*lock) {
    fprintf(stderr, "sim: spin lock taken twice\n");
    abort();
  }
  *lock = 1;
}

void spin_unlock_unsafe(spin_lock_t *lock) { *lock = 0; }

void watchdog_reboot(uint32_t, uint32_t, uint32_t delay_ms) {
  sim::Board &b = board();
  b.reboot_pending = true;
  b.reboot_at = b.now_us + (uint64_t)delay_ms * 1000;
}
