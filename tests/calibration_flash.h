// A booted board whose calibration file the test reads and writes behind the firmware's back.
#pragma once

#include <string>

#include "fixture.h"

namespace zebtest {

class CalibrationFlash : public Firmware {
 protected:
  std::string path() { return flash_dir + "/calibr.dat"; }
  // The file's bytes; empty when there is none.
  std::string file();
  void put_file(const std::string &text);
};

}  // namespace zebtest
