// The firmware's global state and its two entry points, setup and loop.
#pragma once

#include <stdint.h>

#include "platform/pico_sdk.h"
#include "program_defines.h"

void setup();
void loop();
void initdevice();
void init_data();
void main_step();
uint64_t millis64();

// Start-up and main loop.
extern uint64_t ledt;
extern uint64_t clockms;
extern uint32_t clocklast;
extern int poweron;
extern spin_lock_t *spinlock_count;

// Control tick.
extern uint64_t t_onestep;
extern uint64_t t_current;
extern int dostepp;

// Host link and parser.
extern uint8_t USB_data[];
extern int usb_discard;
extern uint32_t usb_discardms;
extern program_t lastp;

// Dispatcher.
extern program_t program_s[PROGRAM_SIZE];
extern int programfill;
extern int programfillpointer;
extern int filldrop;

// Segment program engine.
extern int programpointer;
extern program_t curprogram;
extern int next;
extern int running_v;
extern double temp;
extern double rate;
extern double signedrate;
extern double tempto;
extern int holdon;
extern double holduntiltime;
extern double holdtime;
extern uint64_t holdstarthtime;
extern uint64_t curhtime;
extern double dtime;
extern int measureon;
extern uint64_t measurestarthtime;
extern double measuretime;
extern int saverequest;
extern int power_enabled;

// Heater power control.
extern double hpower;
extern double pa;
extern double pb;
extern double pc;
extern int inttime;
extern double tempmax;
extern double lagarray[20];
extern int lagpointer;
extern int timep;
extern int overtemp;

// Heater protection.
extern int heatlatch;
extern int heatwatch;
extern uint64_t heatwatchstart;
extern double heatwatchlow;
extern int adsready;

// Acquisition and calibration.
extern double q[8];
extern double rfiltert;
extern double rfilter;
extern int device;
extern double t1_slope;
extern double t2_slope;
extern double dt_slope;
extern double t1_zero;
extern double t2_zero;
extern double dt_zero;
extern double q0;
extern double tempslope;
extern double tempzero;
extern double tempparab;
extern bool testb;
extern double tempm_1;
extern double tempm_2;
extern data_t data;

// Reports.
extern char aa[128];
