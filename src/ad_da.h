// The analogue front end: board pins, the SPI bus, the ADC with its multiplexer and amplifier, and
// the four DAC outputs.
#pragma once

#include <stdint.h>

// Pin map.
#define PIN_CH0 2
#define PIN_CH1 3
#define PIN_CH2 4
#define PIN_GAIN0 5
#define PIN_GAIN1 6
#define PIN_GAIN2 7
#define PIN_DEV2 8
#define PIN_STROBE_N 9
#define PIN_SEL_EN 11
#define PIN_DEV0 12
#define PIN_DEV1 13
#define PIN_HEATER_SUPPLY 14
#define PIN_HOT_N 15
#define PIN_SPI_RX 16
#define PIN_SPI_SCK 18
#define PIN_SPI_TX 19
#define PIN_SPARE 27
#define PIN_POWER_N 28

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
void da_hex(int num, uint32_t data);
