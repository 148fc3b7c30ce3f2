// Reading and writing the calibration file in the test board's flash directory.
#include "calibration_flash.h"

#include <fstream>

#include "tool_process.h"

namespace zebtest {

std::string CalibrationFlash::file() { return slurp(path()); }

void CalibrationFlash::put_file(const std::string &text) {
  std::ofstream(path(), std::ios::binary) << text;
}

}  // namespace zebtest
