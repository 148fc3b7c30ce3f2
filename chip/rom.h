// The boot ROM stand-in: the ROM's header words and lookup tables as the firmware finds them, a
// stub per function (a BX LR that a code hook serves before it returns), and the boot path that
// starts the image as each chip's ROM does.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "svd_table.h"

namespace chip {

class Core;

// Where the stubs are: stub k at kRomStubs + 4 k.
constexpr uint32_t kRomStubs = 0x200;
constexpr uint32_t kRomStubCount = 16;

std::vector<uint8_t> build_rom(Kind kind);
// The core's state as the ROM leaves it when it enters the image (RP2350) or boot2 (RP2040).
void boot_rom(Core &c);
// The core's state when a debugger starts a loaded ELF at its entry instead: stopped in the ROM
// after a reset, the ROM's stack, VTOR still at the ROM's table, and on the RP2040 no boot2 run
// (the flash readable in the slow serial mode the debugger's loading through the ROM left).
void debugger_start(Core &c);
// What the run says of an image that asked the ROM's lookup for a code it does not provide (two
// characters from the image, escaped); either engine's ROM says it in these words.
std::string missing_rom_entry(uint16_t code);
// A call of the stub at addr: the work of the function it stands for.
void rom_call(Core &c, uint32_t addr);

}  // namespace chip
