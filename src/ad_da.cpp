// The analogue front end: board pins, SPI bus, ADC and DAC drivers.
#include "ad_da.h"

#include "platform/Arduino.h"
#include "platform/pico_sdk.h"

void spi_start() {}
void select_spi(int dev) { (void)dev; }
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
void setchannel(int chanel) { (void)chanel; }
void setgain(unsigned int gain) { (void)gain; }
void adstart() {}
int32_t adget() { return 0; }
double r_adget() { return 0.0; }
double r_ad_0() { return 0.0; }
double r_ad_a() { return 0.0; }
double r_ad() { return 0.0; }
void r_da(int num, double data) {
  (void)num;
  (void)data;
}
void da_hex(int num, uint32_t data) {
  (void)num;
  (void)data;
}
