// A board's serial port (or the simulator's pseudo-terminal) as a session transport: raw mode,
// 115200 baud, real time. The port is taken for this client alone: exclusive mode (TIOCEXCL) and
// an advisory lock on the device (flock, as pyserial's exclusive=True takes it), so that a second
// client's commands and polls cannot cut into a run.
#pragma once

#include <string>

#include "client/session.h"

namespace zeb {

// "pid N (NAME)" of the process holding an advisory lock on the file at path, from /proc/locks;
// empty when none is found (another user's process, or no lock at all).
std::string lock_holder(const std::string &path);

class SerialPort : public Transport {
 public:
  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  // Opens and locks the device in raw mode; false with the reason in err (for a port in use, the
  // holder's pid and program name where they can be known).
  bool open(const std::string &path, std::string &err);
  // Gives the port up (also done by the destructor).
  void close();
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
