// Measurement: the ADC scan, thermocouple conversion and calibration, and the measurement record.
#include "../ZEB_board.h"
#include "../period.h"

double temp_mv(double t) { return t; }
void get_ads() {}
void dataget() {}
