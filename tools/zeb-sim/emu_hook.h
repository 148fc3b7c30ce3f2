// How zeb-sim's modes choose their engine: the firmware linked into this process (native), or a
// board image in an emulator (--image FILE).
#pragma once

#include <memory>
#include <string>

#include "client/session.h"
#include "host/scripted_link.h"

namespace zebsim {

// Runs every mode on the board image at path (--image) instead of the built-in firmware.
void use_image(const std::string &path);
// The emulator an image runs in: "unicorn" (either chip, in this process) or "rp2040js" (RP2040
// images, in a node child).
void use_engine(const std::string &name);
// True when --image was given.
bool emulating();
// The --image file; empty without one.
const std::string &image_path();
// With --image: the board's link blocks while it waits for input (a virtual clock), so the chip
// is handed input only when it has taken and answered the last.
void emu_input_blocks(bool blocks);

// Powers the board up: setup() of the native firmware, or the emulated chip started (false,
// with the reason on stderr, when it cannot start).
bool board_boot();
// One step: a pass of the native loop, or a millisecond of the emulated chip. False once the
// emulated chip has stopped for good (a crash, or a power cut made by a test).
bool board_pass();
// The end of stdin as the --stdio linger counts it: the link has been drained and, for the
// emulated chip, every byte taken by the device, as the native firmware has read its last byte.
bool board_drained(bool link_drained);
// The board has had time to answer every byte it took (the native firmware answers within the
// pass that reads); a linger of 0 still waits for it.
bool board_answered();
// Board time for which the emulated chip's USB port has not been configured, since the chip
// started or last had it; 0 while it is, and for the native firmware, whose port is always there.
uint64_t board_port_down_us();
// How long an emulated chip may take to bring its port up after it starts.
uint64_t board_start_up_us();
// The exit status of a mode that would otherwise end with status: a stopped chip makes it 1, a
// power cut made by a test 3.
int board_exit_status(int status);
// Ends the emulated chip (the mode's end; also done at exit).
void board_shutdown();

// The host end of the port in this process for --run and --calibrate, over either engine.
std::unique_ptr<zeb::Transport> make_transport(sim::ScriptedLink &link);

}  // namespace zebsim
