// What zeb-sim's modes see of a board image running in an emulator, whichever emulator it is: the
// chip started, run for a slice of board time, stopped; and the board side that both emulators
// share (the lines, the bus and the port joined to the simulated board, front end and host link).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/board.h"

namespace zebsim {

struct EmuConfig {
  std::string image;      // ELF, UF2 or .bin of a board build
  std::string flash_dir;  // DIR/flash.bin keeps the flash store's region; empty: none kept
  // The board's link is read only while the chip is idle (every host byte taken and answered):
  // for a link whose read blocks while it has no input (a virtual clock).
  bool input_when_idle = false;
  bool skip_waits = true;  // busy waits on the timer jump ahead
};

class ImageEngine {
 public:
  virtual ~ImageEngine() = default;

  // Starts the chip from power-up; false with the reason in err.
  virtual bool start(sim::Board &b, const EmuConfig &c, std::string &err) = 0;
  // Runs the chip for us of board time, the host's new bytes handed to it first. False once
  // the chip has stopped for good (see stopped()).
  virtual bool run(uint64_t us) = 0;
  // Ends the chip (and any process it runs in).
  virtual void stop() = 0;
  // A line for the end of a run: what the emulator measured (stack, instructions); may be empty.
  virtual std::string summary() const { return ""; }

  bool running() const { return started_ && stopped_.empty(); }
  // Why the chip stopped ("" while it runs); power_cut tells a cut made by a test.
  const std::string &stopped() const { return stopped_; }
  bool power_cut() const { return cut_; }
  // The chip left the firmware for the boot ROM's USB boot mode, as the host asked.
  bool bootsel() const { return bootsel_; }
  // The USB device has been enumerated and configured by the emulated host.
  bool usb_configured() const { return configured_; }
  // Every host byte handed over has been taken by the device, and every opening and closing of
  // the port has reached it.
  bool taken_all() const;
  // The firmware is through its start-up and has taken every host byte, with time enough since
  // to answer it: the port quiet for a while, or longer than any answer takes when the board
  // keeps talking on its own.
  bool idle() const;
  // Board time for which the port has not been configured, since the chip started or the host
  // last had it configured; 0 while it is.
  uint64_t unconfigured_us() const;

  // The firmware's start-up is over once it has greeted the host, or after this long for an image
  // that never does.
  static constexpr uint64_t kStartUpUs = 5000000;

 protected:
  sim::Board *b_ = nullptr;
  EmuConfig c_;
  bool started_ = false;
  std::string stopped_;
  bool cut_ = false;
  bool bootsel_ = false;
  bool configured_ = false;
  bool dtr_ = true;
  uint32_t baud_ = 0;  // the port's speed last passed to the chip; 0: none yet
  uint32_t host_pending_ = 0;
  uint32_t lines_pending_ = 0;   // openings and closings the device has still to be told of
  uint64_t last_input_us_ = 0;   // host bytes last handed to the chip
  uint64_t last_output_us_ = 0;  // the chip last sent bytes
  uint64_t boot_us_ = 0;         // the chip last started
  uint64_t unconfigured_since_us_ = 0;

  // The emulator's word on whether the USB device is configured.
  void set_configured(bool configured);

  void begin(sim::Board &b, const EmuConfig &c);
  void fail(const std::string &why) {
    if (stopped_.empty()) stopped_ = why;
  }
  // The board's clock follows the chip's; the furnace catches up on the way.
  void follow(double t_ns);
  // The host side of the port: whether it is open, and the bytes to hand to the chip now (none
  // before the port is configured, nor while input waits for an idle chip).
  bool port_open();
  std::string host_bytes();
  // The port's openings (true) and closings since the last call, each to reach the chip in its
  // turn; dtr_ follows them.
  std::vector<bool> line_changes();
  // The chip's side.
  void booted(bool watchdog);
  void gpio(int pin, bool oe, bool level);
  void spi_format(bool enabled, int cpol, int cpha, int bits, uint32_t baud);
  uint8_t spi_byte(uint8_t tx);
  void usb_out(const uint8_t *p, size_t n);
};

}  // namespace zebsim
