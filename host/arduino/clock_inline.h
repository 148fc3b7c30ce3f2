// The Arduino core's clock on the simulated board, inline: the firmware reads it several times a
// loop pass.
#pragma once

#include "../board.h"

inline uint32_t millis() { return (uint32_t)(sim::the_board.now_us / 1000); }
inline uint32_t micros() { return (uint32_t)sim::the_board.now_us; }
inline void delay(unsigned long ms) { sim::the_board.advance((uint64_t)ms * 1000); }
