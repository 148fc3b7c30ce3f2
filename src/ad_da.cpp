// The analogue front end: board pins, the SPI bus, the ADC with its multiplexer and amplifier, and
// the four DAC outputs.
#include "ad_da.h"

#include "platform/Arduino.h"
#include "platform/pico_sdk.h"

void output_pin(unsigned int pin, bool level) {
  // The level is set while the pin still floats: made an output, it drives that level from its
  // first moment, so an active-low switch never sees a low on the way.
  gpio_init(pin);
  gpio_put(pin, level);
  gpio_set_dir(pin, GPIO_OUT);
}

// The bus rests in the DAC format; the ADC format holds only for the length of an ADC read.
static void dac_format() { spi_set_format(spi0, 8, SPI_CPOL_0, SPI_CPHA_1, SPI_MSB_FIRST); }
static void adc_format() { spi_set_format(spi0, 8, SPI_CPOL_1, SPI_CPHA_1, SPI_MSB_FIRST); }

void spi_start() {
  // Address 7 (no device) and the select enable go up first, so that no device can see the strobe
  // while the remaining lines are being configured.
  static const uint high_first[] = {PIN_SEL_EN, PIN_DEV0, PIN_DEV1, PIN_DEV2};
  static const uint low[] = {PIN_CH0, PIN_CH1, PIN_CH2, PIN_GAIN0, PIN_GAIN1, PIN_GAIN2};
  for (uint pin : high_first) output_pin(pin, 1);
  for (uint pin : low) output_pin(pin, 0);
  output_pin(PIN_STROBE_N, 1);
  spi_init(spi0, 1000000);
  gpio_set_function(PIN_SPI_RX, GPIO_FUNC_SPI);
  gpio_set_function(PIN_SPI_SCK, GPIO_FUNC_SPI);
  gpio_set_function(PIN_SPI_TX, GPIO_FUNC_SPI);
  dac_format();
}

void select_spi(int dev) {
  if (dev < 0 || dev > 7) return;
  gpio_put(PIN_DEV0, dev & 1);
  gpio_put(PIN_DEV1, (dev >> 1) & 1);
  gpio_put(PIN_DEV2, (dev >> 2) & 1);
}

int read_name() {
  Serial.print("MS Starting ");
  Serial.println("ZEB");
  return 0;
}

void initboard() { delay(500); }

void softReset() {
  rp2040.reboot();
  while (true) tight_loop_contents();
}

void setchannel(int chanel) {
  if (chanel > 7 || chanel < 0) return;
  activ_chanel = (unsigned int)chanel;
  gpio_put(PIN_CH0, chanel & 1);
  gpio_put(PIN_CH1, (chanel >> 1) & 1);
  gpio_put(PIN_CH2, (chanel >> 2) & 1);
  // The multiplexer needs time to settle before the next conversion.
  sleep_us(20);
}

void setgain(unsigned int gain) {
  if (gain > 7) return;
  gpio_put(PIN_GAIN0, gain & 1);
  gpio_put(PIN_GAIN1, (gain >> 1) & 1);
  gpio_put(PIN_GAIN2, (gain >> 2) & 1);
  activ_gain = gain;
  sleep_us(1);
}

void adstart() {
  select_spi(0);
  gpio_put(PIN_SEL_EN, 1);
  sleep_us(1);
  gpio_put(PIN_STROBE_N, 0);
  sleep_us(1);
  gpio_put(PIN_STROBE_N, 1);
  sleep_us(10);
}

// Relies on device 0 still being addressed by the adstart before it.
int32_t adget() {
  adc_format();
  gpio_put(PIN_SEL_EN, 1);
  gpio_put(PIN_STROBE_N, 0);
  spi_read_blocking(spi0, 0x00, addabuf, 3);
  gpio_put(PIN_STROBE_N, 1);
  gpio_put(PIN_SEL_EN, 0);
  dac_format();
  uint32_t raw = ((uint32_t)addabuf[0] << 16) | ((uint32_t)addabuf[1] << 8) | addabuf[2];
  int32_t code = (int32_t)(raw >> 6);
  if (code >= 131072) code -= 262144;
  return code;
}

double r_adget() {
  // 1/131072 is a power of two, so the scaling is exact.
  return (((double)adget() * (1.0 / CONV_HALF_CODE)) / ADC_INPUT_GAIN - ADC_INPUT_OFFSET) *
         CONV_FULL_SCALE;
}

double r_ad_0() {
  adstart();
  sleep_us(2);
  return r_adget();
}

double r_ad_a() {
  double sum = 0.0;
  for (int i = 0; i < 5; i++) sum += r_ad_0();
  return sum / 5.0;
}

double r_ad() {
  double x = r_ad_a();
  unsigned int g = activ_gain;
  unsigned int ch = activ_chanel;
  x = x * ad_gain[g] + ad_zero[g];
  double w = filter[ch];
  ad[ch] = x * w + (1.0 - w) * ad[ch];
  return ad[ch];
}

void r_da(int num, double data) { r_da_within(num, data, -CONV_FULL_SCALE, CONV_FULL_SCALE); }

void r_da_within(int num, double data, double lo, double hi) {
  // A value that is not a number (a bad host frame, a damaged calibration) must never drive the
  // heater: it sets the output as 0.0 would.
  if (data != data) data = 0.0;
  double dd = data * da_gain[num] + da_zero[num];
  if (dd != dd) dd = 0.0;
  // The bounds hold after the calibration: a gain or zero out of all reason cannot take the
  // output past them.
  if (dd > hi) {
    dd = hi;
  } else if (dd < lo) {
    dd = lo;
  }
  dd = dd / CONV_FULL_SCALE;
  if (dd > 1.0) {
    dd = 1.0;
  } else if (dd < -1.0) {
    dd = -1.0;
  }
  double c = (dd - DAC_OUTPUT_OFFSET) * CONV_HALF_CODE + CONV_HALF_CODE;
  uint32_t code = c < 0.0 ? 0 : (uint32_t)c;
  if (code > 262143) code = 262143;
  da_hex(num, code);
}

void da_hex(int num, uint32_t data) {
  dac_format();
  select_spi(num + 1);
  if (data > 262143) data = 262143;
  addabuf[0] = (uint8_t)(data >> 14);
  addabuf[1] = (uint8_t)((data >> 6) & 0xFF);
  addabuf[2] = (uint8_t)((data << 2) & 0xFF);
  gpio_put(PIN_SEL_EN, 1);
  gpio_put(PIN_STROBE_N, 0);
  spi_write_blocking(spi0, addabuf, 3);
  // The DAC latches its code when the select enable drops at the end of the frame.
  gpio_put(PIN_SEL_EN, 0);
  gpio_put(PIN_STROBE_N, 1);
  dac_format();
}
