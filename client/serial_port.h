// A board's serial port (or the simulator's pseudo-terminal) as a session transport: raw mode,
// 115200 baud, real time.
#pragma once

#include <string>

#include "client/session.h"

namespace zeb {

class SerialPort : public Transport {
 public:
  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  // Opens the device in raw mode; false with the reason in err.
  bool open(const std::string &path, std::string &err);
  void send(const std::string &bytes) override;
  std::string receive(double timeout_s) override;
  double now() override;
  void wait(double seconds) override;
  // Set when a write failed (the device went away); the text says why.
  std::string error;

 private:
  int fd_ = -1;
};

}  // namespace zeb
