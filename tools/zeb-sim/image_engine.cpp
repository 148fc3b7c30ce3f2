// The board side of an emulated chip, the same for every emulator.
#include "image_engine.h"

#include "src/platform/pico_sdk.h"

namespace zebsim {

namespace {

// The chip has answered the host's last bytes once it has sent something since and nothing has
// crossed the port for this long...
const uint64_t kQuietUs = 20000;
// ...or once this long has passed since they were handed over: a command that is not answered,
// or a port that never falls quiet (a board printing every control step). Several loop passes of
// the firmware, which reads the port once a pass.
const uint64_t kAnswerUs = 300000;

}  // namespace

bool ImageEngine::taken_all() const { return host_pending_ == 0 && lines_pending_ == 0; }

bool ImageEngine::idle() const {
  if (!b_ || !taken_all()) return false;
  // Input handed over sooner than the greeting would wait in the device while setup() runs,
  // where the native firmware reads nothing before its loop.
  bool greeted = last_output_us_ > boot_us_;  // the firmware has sent something since it started
  if (!greeted && b_->now_us - boot_us_ < kStartUpUs) return false;
  // Output after the last input is what last crossed the port.
  bool answered = last_output_us_ > last_input_us_ && b_->now_us - last_output_us_ >= kQuietUs;
  return answered || b_->now_us - last_input_us_ >= kAnswerUs;
}

uint64_t ImageEngine::unconfigured_us() const {
  if (!b_ || configured_) return 0;
  return b_->now_us - unconfigured_since_us_;
}

void ImageEngine::set_configured(bool configured) {
  if (configured_ && !configured) unconfigured_since_us_ = b_->now_us;
  configured_ = configured;
}

void ImageEngine::begin(sim::Board &b, const EmuConfig &c) {
  b_ = &b;
  c_ = c;
  started_ = false;
  stopped_.clear();
  cut_ = false;
  bootsel_ = false;
  configured_ = false;
  dtr_ = true;
  baud_ = 0;
  host_pending_ = 0;
  lines_pending_ = 0;
  last_input_us_ = last_output_us_ = boot_us_ = unconfigured_since_us_ = b.now_us;
}

void ImageEngine::follow(double t_ns) {
  uint64_t t_us = (uint64_t)(t_ns / 1000.0);
  if (t_us > b_->now_us) b_->advance(t_us - b_->now_us);
}

bool ImageEngine::port_open() {
  sim::HostLink *link = b_->link;
  return link && link->is_open(*b_);
}

std::vector<bool> ImageEngine::line_changes() {
  std::vector<bool> changes;
  if (b_->link) changes = b_->link->line_changes(*b_);
  // A link that cannot tell short openings: the state it has now.
  bool open = port_open();
  if (changes.empty() && open != dtr_) changes.push_back(open);
  if (!changes.empty()) {
    dtr_ = changes.back();
    // As for bytes: the firmware gets its time to act on them (a closing at 1200 baud reboots the
    // chip from its loop) before a virtual clock waits for the host again.
    last_input_us_ = b_->now_us;
  }
  return changes;
}

std::string ImageEngine::host_bytes() {
  sim::Board &b = *b_;
  sim::HostLink *link = b.link;
  std::string bytes;
  // A host sends nothing before the port is there.
  if (!link || !configured_ || (c_.input_when_idle && !idle())) return bytes;
  int n = link->available(b);
  for (int i = 0; i < n; i++) {
    int ch = link->read(b, 0);
    if (ch < 0) break;
    bytes.push_back((char)ch);
  }
  if (!bytes.empty()) {
    last_input_us_ = b.now_us;
    host_pending_ += (uint32_t)bytes.size();
  }
  return bytes;
}

void ImageEngine::booted(bool watchdog) {
  if (!watchdog) return;
  // A watchdog reboot: the lines and the bus go back to their reset state.
  b_->reboots++;
  b_->power_on_reset();
  configured_ = false;
  host_pending_ = 0;
  last_output_us_ = boot_us_ = unconfigured_since_us_ = b_->now_us;
}

void ImageEngine::gpio(int pin, bool oe, bool level) {
  sim::Board &b = *b_;
  if (pin < 0 || pin >= sim::Board::PINS) return;
  if (b.function[pin] != GPIO_FUNC_SIO) {
    b.function[pin] = GPIO_FUNC_SIO;
    b.record(sim::Ev::GpioInit, pin, 0);
  }
  if (b.output[pin] != oe) {
    b.output[pin] = oe;
    b.record(sim::Ev::GpioDir, pin, oe);
  }
  b.level[pin] = level;
  b.record(sim::Ev::GpioLevel, pin, level);
  if (b.front_end) b.front_end->gpio_changed(b, pin, level);
}

void ImageEngine::spi_format(bool enabled, int cpol, int cpha, int bits, uint32_t baud) {
  sim::Board &b = *b_;
  if (enabled && !b.spi_enabled) b.record(sim::Ev::SpiInit, -1, (int)baud);
  b.spi_enabled = enabled;
  b.spi_baud = baud;
  b.spi_cpol = cpol;
  b.spi_cpha = cpha;
  b.spi_bits = bits;
  b.spi_msb_first = true;  // the SSP in Motorola SPI format shifts the MSB first
  b.record(sim::Ev::SpiFormat, b.address(), b.spi_cpol * 2 + b.spi_cpha);
  if (b.front_end) b.front_end->spi_format_changed(b);
}

// Only the ADC drives the data-in line: a byte on the bus is a read while the address lines
// select it, a write otherwise.
uint8_t ImageEngine::spi_byte(uint8_t tx) {
  sim::Board &b = *b_;
  uint8_t rx = 0;
  bool reading = b.address() == 0;
  if (b.front_end) b.front_end->spi_transfer(b, &tx, reading ? &rx : nullptr, 1);
  b.record(reading ? sim::Ev::SpiRead : sim::Ev::SpiWrite, b.address(), b.spi_cpol * 2 + b.spi_cpha,
           reading ? &rx : &tx, 1);
  return rx;
}

void ImageEngine::usb_out(const uint8_t *p, size_t n) {
  last_output_us_ = b_->now_us;
  // Bytes sent while no host has the port open are lost, as on the board.
  if (port_open()) b_->link->write(*b_, p, n);
}

}  // namespace zebsim
