// The furnace fixture's wiring.
#include "furnace_board.h"

namespace zebtest {

void FurnaceOnBoard::SetUp() {
  Firmware::SetUp();
  board().trace_on = false;
  furnace.p.noise_units = 0.002;
  furnace.attach(board(), front_end);
}

}  // namespace zebtest
