// Start-up on the chip: the vector table, and the reset handler that sets up memory for C++ (.data
// and the RAM functions copied from flash, .bss cleared, static constructors run) and calls main.
// No interrupt is ever enabled: every exception reboots through the watchdog.
#include <stdint.h>

#include "../../src/board_defines.h"
#include "../../src/platform/pico_sdk.h"
#include "chip_variant.h"
#include "heater_lines.h"
#include "reg.h"
#include "regs/ppb.h"
#include "regs/psm.h"
#include "regs/sio.h"
#include "regs/watchdog.h"

// From the linker script.
extern "C" {
[[noreturn]] void fault_report(const uint32_t *frame);
[[noreturn]] void reboot_through_rom();
void fault_handler();
void debug_entry();
extern char __stack_top[];
extern char __stack_limit[];
extern uint32_t __data_load[], __data_start[], __data_end[];
extern uint32_t __bss_start[], __bss_end[];
extern void (*__preinit_array_start[])();
extern void (*__preinit_array_end[])();
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void reset_handler();
}

int main();

namespace {

const unsigned CORE_EXCEPTIONS = 15;  // the Arm core's exceptions after the stack pointer

// What a fault leaves for a debugger after the reboot: SCRATCH0 holds this mark with the exception
// number in its low bits, SCRATCH1 the address of the instruction that faulted (0 when the stack
// the core saved it on is not where the firmware's stack lies).
constexpr uint32_t FAULT_MARK = 0xfa170000;
constexpr uint32_t FAULT_IPSR_MASK = 0x1ff;
constexpr unsigned FRAME_PC = 6;  // the core stacks r0-r3, r12, lr, pc, xpsr

struct VectorTable {
  char *initial_sp;
  void (*reset)();
  void (*handlers[CORE_EXCEPTIONS - 1 + CHIP_IRQ_COUNT])();
};

constexpr VectorTable make_vector_table() {
  VectorTable t{__stack_top, reset_handler, {}};
  for (auto &h : t.handlers) h = fault_handler;
  return t;
}

}  // namespace

// Placed first in the image's flash by the linker script (after boot2 on the RP2040).
extern "C" __attribute__((section(".vectors"), used)) const VectorTable __vectors =
    make_vector_table();

// Every exception. No background work and no call into the firmware: the fault may have come from
// either. The heater's switches go to their safe levels first; then the watchdog resets the chip at
// once (its count would need the tick, which may not run yet), letting go of every pin.
extern "C" void fault_report(const uint32_t *frame) {
  heater_lines_safe();
  uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  uintptr_t at = reinterpret_cast<uintptr_t>(frame);
  bool on_stack = at % 4 == 0 && at >= reinterpret_cast<uintptr_t>(__stack_limit) &&
                  at + 4 * (FRAME_PC + 1) <= reinterpret_cast<uintptr_t>(__stack_top);
  reg_write(WATCHDOG_SCRATCH0, FAULT_MARK | (ipsr & FAULT_IPSR_MASK));
  reg_write(WATCHDOG_SCRATCH1, on_stack ? frame[FRAME_PC] : 0);
  reboot_through_rom();
}

// A reset of everything but the oscillators at once, through the watchdog's trigger (its count
// would need the tick, which may not run yet); the boot ROM then starts the image afresh. SCRATCH4
// cleared: the RP2040's ROM would take a magic value there as an address to jump to.
extern "C" void reboot_through_rom() {
  reg_write(PSM_WDSEL, PSM_WDSEL_ALL & ~(PSM_WDSEL_ROSC | PSM_WDSEL_XOSC));
  reg_write(WATCHDOG_SCRATCH4, 0);
  reg_write(WATCHDOG_CTRL, WATCHDOG_CTRL_TRIGGER);
  for (;;) {
  }
}

// The image's ELF entry: where a debugger that loads the image and runs it without a reset starts
// it. The boot ROM never comes here (it starts the image at the reset handler of its vector
// table), so the ROM's own set-up (the flash's XIP mode, on the RP2350 the coprocessors) may be
// missing or half undone: reboot through the ROM. On a stack of its own, since the debugger may
// have left the stack pointer anywhere.
extern "C" __attribute__((naked)) void debug_entry() {
  __asm volatile(
      "movs r0, #0\n"
      "msr control, r0\n"
      "isb\n"
      "ldr r0, 1f\n"
      "msr msp, r0\n"
      "ldr r1, 2f\n"
      "bx r1\n"
      ".align 2\n"
      "1: .word __stack_top\n"
      "2: .word reboot_through_rom\n");
}

// The entry: hands the frame the core stacked (on MSP, the only stack the firmware uses) to
// fault_report, by a literal so that the branch reaches it from anywhere.
extern "C" __attribute__((naked)) void fault_handler() {
  __asm volatile(
      "mrs r0, msp\n"
      "ldr r1, 1f\n"
      "bx r1\n"
      ".align 2\n"
      "1: .word fault_report\n");
}

extern "C" void reset_handler() {
  chip_early_start();
  reg_write(PPB_VTOR, reinterpret_cast<uintptr_t>(&__vectors));
  // Word loops: these run before the C library may be assumed ready.
  for (uint32_t *src = __data_load, *dst = __data_start; dst < __data_end;) *dst++ = *src++;
  for (uint32_t *p = __bss_start; p < __bss_end;) *p++ = 0;
  for (auto f = __preinit_array_start; f < __preinit_array_end; f++) (*f)();
  for (auto f = __init_array_start; f < __init_array_end; f++) (*f)();
  main();
  for (;;) {
  }
}
