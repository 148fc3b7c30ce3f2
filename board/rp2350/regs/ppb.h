// PPB: the Cortex-M33 system control registers used at start (RP2350 datasheet 3.7.5).
#pragma once

#include <stdint.h>

constexpr uintptr_t PPB_BASE = 0xe0000000;
// Vector table offset: bits 31:7 of the table's address (secure view).
constexpr uintptr_t PPB_VTOR = PPB_BASE + 0xed08;
// Configuration and control (Armv8-M CCR). STKOFHFNMIGN: HardFault and NMI run without the stack
// limit check, so that the fault a stack overflow raises can be handled below the limit.
constexpr uintptr_t PPB_CCR = PPB_BASE + 0xed14;
constexpr uint32_t PPB_CCR_STKOFHFNMIGN = 1u << 10;
