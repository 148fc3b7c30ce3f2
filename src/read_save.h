// The calibration store: the calibration file on flash and the parameter report.
#pragma once

#include "platform/LittleFS.h"

#define CALIBR_FILE "/calibr.dat"

extern File f;

void start_littlefs();
void save_params();
void read_params();
double get_eprom_double();
void get_params();
