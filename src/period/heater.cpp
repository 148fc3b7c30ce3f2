// Heater power control: the lag window, the power law with its cut-offs, and the heater outputs.
#include "../ZEB_board.h"
#include "../period.h"

void lagwindow() {}
void powerlaw(double t1, double t2) {
  (void)t1;
  (void)t2;
}
void dasout() {}
