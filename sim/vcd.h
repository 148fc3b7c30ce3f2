// A Value Change Dump of the board's GPIO lines and converter codes, for GTKWave or PulseView.
#pragma once

#include <stdio.h>

#include <string>

#include "host/board.h"
#include "sim/front_end.h"

namespace sim {

class VcdWriter {
public:
  ~VcdWriter();
  // Starts the dump into path and follows the board's events from now on; false when the file
  // cannot be written.
  bool open(const std::string &path, Board &b, FrontEnd *fe);
  void close();

private:
  FILE *out_ = nullptr;
};

}  // namespace sim
