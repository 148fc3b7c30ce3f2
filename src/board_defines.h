// The board as the firmware and the simulated board both see it: the pin map, the select logic's
// address lines, and how a thermocouple input becomes millivolts and then degrees.
#pragma once

// Pin map: GPIO numbers.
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

// The select logic addresses device PIN_DEV0 + 2 PIN_DEV1 + 4 PIN_DEV2: 0 is the ADC, 1 to 4 are
// DAC outputs 0 to 3, 5 to 7 select nothing.
constexpr int dev_address(bool dev0, bool dev1, bool dev2) {
  return (dev0 ? 1 : 0) | (dev1 ? 2 : 0) | (dev2 ? 4 : 0);
}

// The converters' transfer in front-end units (10 at full scale): the 18-bit codes count from
// -CONV_HALF_CODE to CONV_HALF_CODE - 1. The ADC reads units u as the code
// (u / CONV_FULL_SCALE + ADC_INPUT_OFFSET) x ADC_INPUT_GAIN x CONV_HALF_CODE; a DAC given the
// offset-binary code c puts out ((c - CONV_HALF_CODE) / CONV_HALF_CODE + DAC_OUTPUT_OFFSET) x
// CONV_FULL_SCALE units.
constexpr double CONV_HALF_CODE = 131072.0;
constexpr double CONV_FULL_SCALE = 10.0;
constexpr double ADC_INPUT_GAIN = 0.8;
constexpr double ADC_INPUT_OFFSET = 0.014;
constexpr double DAC_OUTPUT_OFFSET = 0.002;

// A thermocouple channel's reading r (front-end units) is E = (-r) x TC_INPUT_SCALE - offset mV;
// the differential pair's is Ed = (-r) - offset mV, unscaled.
constexpr double TC_INPUT_SCALE = 7.42;

// The fixed offsets of the two board variants (DEVICE 1 and any other value), mV.
struct tc_offsets {
  double t1, t2, dt;
};
constexpr tc_offsets board_offsets(int device) {
  return device == 1 ? tc_offsets{3.2, 2.72, 0.18} : tc_offsets{1.7, 1.23, 0.01};
}

// The thermocouple polynomial: degrees above the reference junction for E mV are
// TC_A1 E + TC_A2 E^2 + TC_A3 E^3.
constexpr double TC_A1 = 25.2820347;
constexpr double TC_A2 = -0.08025;
constexpr double TC_A3 = 0.0013108;
