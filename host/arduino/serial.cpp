// The USB serial port to the host on the simulated board: bytes go to and come from the board's
// host link; with no host attached reads find nothing and writes are dropped.
#include "../../src/platform/Arduino.h"
#include "../board.h"

SerialUSB Serial;

void SerialUSB::begin(unsigned long) {}

int SerialUSB::available() {
  sim::Board &b = sim::board();
  return b.link ? b.link->available(b) : 0;
}

int SerialUSB::read() {
  sim::Board &b = sim::board();
  return b.link ? b.link->read(b, 0) : -1;
}

int SerialUSB::timedRead() {
  sim::Board &b = sim::board();
  if (!b.link) {
    b.advance((uint64_t)timeout_ * 1000);
    return -1;
  }
  return b.link->read(b, (uint64_t)timeout_ * 1000);
}

size_t SerialUSB::write(uint8_t c) { return write(&c, 1); }

size_t SerialUSB::write(const uint8_t *buf, size_t n) {
  sim::Board &b = sim::board();
  if (b.link && b.link->is_open(b)) b.link->write(b, buf, n);
  return n;
}

SerialUSB::operator bool() {
  sim::Board &b = sim::board();
  return b.link && b.link->is_open(b);
}
