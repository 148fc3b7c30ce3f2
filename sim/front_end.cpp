// The simulated analogue front end (placeholder until the model lands).
#include "front_end.h"

namespace sim {

const double FrontEnd::kGain[8] = {1, 2, 4, 8, 16, 32, 64, 128};

double FrontEnd::dac_units(int n) const {
  return (((double)dac_code[n] - 131072.0) / 131072.0 + 0.002) * 10.0;
}

void FrontEnd::gpio_changed(Board &, int, bool) {}
void FrontEnd::spi_transfer(Board &, const uint8_t *, uint8_t *, size_t) {}
void FrontEnd::spi_format_changed(Board &) {}

}  // namespace sim
