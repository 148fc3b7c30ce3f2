// Segment program engine: time bookkeeping, segment ends and the next entry.
#include "../ZEB_board.h"
#include "../period.h"

void timesget() {}
void limits() {}
void nextp() {}
void sethold(double t) { (void)t; }
