// The analogue front end: board pins, the SPI bus, the ADC with its multiplexer and amplifier, and
// the four DAC outputs.
#pragma once

#include <stdint.h>

#include "board_defines.h"

extern uint8_t addabuf[4];
extern unsigned int activ_chanel;
extern unsigned int activ_gain;
extern double ad_gain[8];
extern double ad_zero[8];
extern int amp[8];
extern double filter[8];
extern double ad[8];
extern double da_gain[4];
extern double da_zero[4];

// Makes pin an output that drives level, and nothing else first.
void output_pin(unsigned int pin, bool level);
void spi_start();
void select_spi(int dev);
int read_name();
void initboard();
void softReset();

void setchannel(int chanel);
void setgain(unsigned int gain);
void adstart();
int32_t adget();
double r_adget();
double r_ad_0();
double r_ad_a();
double r_ad();

void r_da(int num, double data);
// As r_da, with the calibrated output held from lo to hi front-end units.
void r_da_within(int num, double data, double lo, double hi);
void da_hex(int num, uint32_t data);
