// Control tick: when a step is due and the fixed order of the step.
#include "../ZEB_board.h"
#include "../period.h"

void time_onestep() {}
void onestep() {}
