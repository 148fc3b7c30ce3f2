// The simulated board object and the power-up and loop-pass helpers around the firmware.
#include "board.h"

#include <stdio.h>

#include "../src/ZEB_board.h"

namespace sim {

const char kStirred = 0;

// 101 is the first priority a program may use: before any global of ordinary priority in any file.
__attribute__((init_priority(101))) Board the_board;

// With no hook left the board stays quiet until a new one comes.
void Board::run_clock_hooks() {
  uint64_t quiet = UINT64_MAX;
  for (auto &fn : on_advance) {
    hook_quiet_ = 0;
    fn(*this);
    if (hook_quiet_ < quiet) quiet = hook_quiet_;
  }
  on_advance.ran_at = now_us;
  on_advance.quiet_for = quiet;
}

void Board::restart_clock() {
  uint64_t back = now_us;
  epoch_us += back;
  now_us = 0;
  if (link) link->clock_restarted(back);
  run_clock_hooks();
}

void Board::record_event(Ev kind, int pin, int value, const uint8_t *bytes, size_t n) {
  Event e{now_us, kind, pin, value, std::vector<uint8_t>(bytes, bytes + n)};
  for (auto &o : observers) o(*this, e);
  if (trace_on) trace.push_back(std::move(e));
}

std::vector<Event> Board::slice(Ev kind, int pin) const {
  std::vector<Event> out;
  for (const auto &e : trace)
    if (e.kind == kind && (pin < 0 || e.pin == pin)) out.push_back(e);
  return out;
}

std::string to_string(const Event &e) {
  static const char *names[] = {"gpio_init", "gpio_dir",   "gpio_put",  "gpio_func",
                                "spi_init",  "spi_format", "spi_write", "spi_read"};
  char buf[96];
  snprintf(buf, sizeof buf, "%12llu us %-10s pin/dev %2d value %d", (unsigned long long)e.t_us,
           names[(int)e.kind], e.pin, e.value);
  std::string s = buf;
  for (uint8_t byte : e.bytes) {
    snprintf(buf, sizeof buf, " %02X", byte);
    s += buf;
  }
  return s;
}

void Board::power_on_reset() {
  for (int i = 0; i < PINS; i++) {
    level[i] = false;
    output[i] = false;
    function[i] = -1;
  }
  stir();
  spi_enabled = false;
  spi_baud = 0;
  spi_cpol = spi_cpha = 0;
  spi_bits = 8;
  spi_msb_first = true;
  reboot_pending = false;
  locks_claimed = 0;
  trace.clear();
}

void boot() {
  Board &b = board();
  for (;;) {
    b.power_on_reset();
    reset_firmware_state();
    try {
      setup();
      return;
    } catch (const Reboot &) {
      b.reboots++;
      b.restart_clock();
    }
  }
}

// A watchdog reboot restarts the chip's timer at zero, as on the board; a power-up from a test or
// tool (boot) keeps the clock, so that a session's time line runs on.
bool run_pass() {
  try {
    loop();
    return true;
  } catch (const Reboot &) {
    board().reboots++;
    board().restart_clock();
    boot();
    return false;
  }
}

}  // namespace sim
