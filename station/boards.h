// The boards a workstation can run on: serial ports that answer as a board (/dev/ttyACM*,
// /dev/zeb-*), and simulated boards that the workstation starts itself (zeb-sim --pty).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace station {

struct BoardInfo {
  std::string port;        // the device or the simulator's link
  std::string identity;    // its answer to ID ("MS ZEB1"); empty until asked
  std::string usb_serial;  // from the USB device, or "simulated"
  double tempslope = 0, tempzero = 0;
  bool calibration_known = false;
  bool simulated = false;
  double speed = 1;     // a simulated board's clock against real time
  std::string sample;   // a simulated board's sample
  std::string problem;  // why it did not answer (in use, no answer)
};

// The serial ports that may be boards, without opening them.
std::vector<std::string> candidate_ports(const std::string &dev_dir = "/dev");

// The USB serial number of the device behind a port, from sysfs or a /dev/zeb-SERIAL name.
std::string usb_serial_of(const std::string &port);

// Opens the port, asks ID and GETPARAMS and lets it go; problem says why it is not a board.
BoardInfo probe_board(const std::string &port);

// The simulated boards this workstation started; each ends when the workstation does (or is
// killed: they are its children, told to end with it).
class Simulators {
 public:
  // zeb_sim: the simulator's path; dir: the data folder's place for links and flash.
  Simulators(const std::string &zeb_sim, const std::string &dir) : zeb_sim_(zeb_sim), dir_(dir) {}
  ~Simulators();
  // Starts one at speed with sample in the crucible; its link's path, or empty with err.
  std::string start(double speed, const std::string &sample, std::string &err);
  // Ends the one on port (SIGTERM, then waits); false when it is not one of ours.
  bool stop(const std::string &port);
  // Starts the one on port again with another sample of mass_mg (NaN: the simulator's default) in
  // its crucible, on the same link and flash, as a lab changes the standard in the furnace. False
  // with err.
  bool change_sample(const std::string &port, const std::string &sample, double mass_mg,
                     std::string &err);
  std::vector<BoardInfo> list() const;
  // The USB serial a simulated board on port shows ("simulated-N"); empty for another port.
  std::string simulated_serial(const std::string &port) const;

 private:
  struct Sim {
    pid_t pid;
    std::string port;
    double speed;
    std::string sample;
    std::string flash;
  };
  // Runs the simulator for s and waits for its link; false with err.
  bool launch(Sim &s, double mass_mg, std::string &err);
  std::string zeb_sim_, dir_;
  mutable std::mutex m_;
  std::vector<Sim> sims_;
  int made_ = 0;
};

}  // namespace station
