// The real-time work of the firmware: host link, command dispatch, the segment program engine,
// the control tick, measurement, heater control and the data reports.
#pragma once

#include <stdint.h>

#include "platform/Arduino.h"
#include "program_defines.h"

// Host input framing.
#define USB_DATA_SIZE 1024
// Longest text line taken from the host; the rest of a longer line is discarded.
#define USB_LINE_MAX 1023
// The read time-out: the longest wait for one byte of a message, and the pause that ends a line
// being discarded.
#define USB_TIMEOUT_MS 100
// The longest time one message may take to arrive in all; the control step must not wait longer.
#define USB_MESSAGE_MS 500
int get_bytes_from_USB();
double get_double(int start);

// Text command parser.
int do_serials(const String &input);
int interpret(const String &input);

// Command dispatcher.
void interpretlast();

// Segment program engine.
void timesget();
void limits();
void nextp();
void sethold(double t);

// Control tick.
void time_onestep();
void onestep();

// Thermocouple conversion: millivolts to degrees above the reference junction.
double temp_mv(double t);

// Acquisition and calibration.
void get_ads();
void dataget();

// Heater power control: the lag-window bookkeeping at the start of a step, the power law once T1
// and T2 are known, and the outputs.
void lagwindow();
void powerlaw(double t1, double t2);
void dasout();

// Heater protection: readings no furnace can give, or full power that does not warm the furnace,
// withdraw the heater permission until the host gives POWER 1. The limits are in degrees C and
// milliseconds; docs/faults.md tells how they were chosen.
#define TC_PLAUSIBLE_LOW (-100.0)
#define TC_PLAUSIBLE_HIGH 1500.0
#define HEAT_WATCH_MS 120000
#define HEAT_RISE_MIN 5.0
#define HEATLATCH_READING 1
#define HEATLATCH_NO_RISE 2
void heatguard(double t1, double t2);
void heatlatch_clear();

// Data reports. The binary record waits at most USB_BLOCK_WAIT_MS for room.
#define USB_BLOCK_WAIT_MS 50
void send_data_USB();
void send_double(double d);
void send_data(int d);
void send_data_P();
