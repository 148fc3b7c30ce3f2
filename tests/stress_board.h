// Shared by the stress tests: the firmware on the simulated furnace (HotBoard), a program start,
// and the board's answers split into text lines and decoded data records.
#pragma once

#include "furnace_board.h"
