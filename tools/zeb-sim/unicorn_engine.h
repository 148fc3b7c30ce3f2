// A board image of either chip on the emulator of chip/ (the Unicorn CPU engine), in this process.
#pragma once

#include <memory>

#include "chip/flash.h"
#include "chip/machine.h"
#include "chip/profile.h"
#include "image_engine.h"

namespace zebsim {

class UnicornEngine : public ImageEngine, private chip::Wiring {
 public:
  bool start(sim::Board &b, const EmuConfig &c, std::string &err) override;
  bool run(uint64_t us) override;
  void stop() override;
  std::string summary() const override;

 private:
  std::unique_ptr<chip::Machine> chip_;
  double base_ns_ = 0;  // board time at the chip's power-up

  void check_stopped();
  void chip_boot(double t_ns, bool watchdog) override;
  void chip_gpio(double t_ns, int pin, bool oe, bool level) override;
  void chip_spi_format(double t_ns, bool enabled, int cpol, int cpha, int bits,
                       uint32_t baud) override;
  uint8_t chip_spi_byte(double t_ns, uint8_t tx) override;
  void chip_usb_out(double t_ns, const uint8_t *p, size_t n) override;
};

}  // namespace zebsim
