// The Arduino core's board services on the simulated board (its clock is inline: clock_inline.h).
#include "../../src/platform/Arduino.h"
#include "../../src/platform/pico_sdk.h"
#include "../board.h"

RP2040Class rp2040;
void RP2040Class::reboot() { watchdog_reboot(0, 0, 10); }
