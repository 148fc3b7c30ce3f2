// The Arduino core's clock and board services on the simulated board.
#include "../../src/platform/Arduino.h"
#include "../../src/platform/pico_sdk.h"
#include "../board.h"

uint32_t millis() { return (uint32_t)(sim::board().now_us / 1000); }
uint32_t micros() { return (uint32_t)sim::board().now_us; }
void delay(unsigned long ms) { sim::board().advance((uint64_t)ms * 1000); }

RP2040Class rp2040;
void RP2040Class::reboot() { watchdog_reboot(0, 0, 10); }
