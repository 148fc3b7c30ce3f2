// The board's analogue front end as the firmware sees it through GPIO and SPI: the address decoder,
// the input multiplexer, the programmable-gain amplifier, the 18-bit ADC and the four 18-bit DACs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/board.h"

namespace sim {

class FrontEnd : public Peripheral {
public:
  // The analogue input of each multiplexer channel, in front-end units (10 units is the DAC's full
  // output) as the ADC would read it with an amplifier gain of 1.
  double input[8] = {};
  // The gain each amplifier code selects.
  static const double kGain[8];
  // The code latched by each DAC, 18-bit offset binary.
  uint32_t dac_code[4] = {131072, 131072, 131072, 131072};
  // The output of DAC n in front-end units.
  double dac_units(int n) const;
  // Breaches of the bus rules seen so far, one line of text each.
  std::vector<std::string> breaches;

  void gpio_changed(Board &b, int pin, bool level) override;
  void spi_transfer(Board &b, const uint8_t *tx, uint8_t *rx, size_t n) override;
  void spi_format_changed(Board &b) override;
};

}  // namespace sim
