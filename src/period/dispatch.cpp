// Command dispatcher: fill mode and the action of every command code.
#include "../ZEB_board.h"
#include "../period.h"

void interpretlast() {}
