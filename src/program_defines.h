// The records shared across the firmware, and the size of the segment program.
#pragma once

#include "protocol_defines.h"

// One decoded command or one program entry.
struct program_t {
  double paramdata;
  int param;
};

// The measurement record filled on every control step.
struct data_t {
  double ad[8];
  double mtime;
  double cont;
  double rate;
  double paramdata;
  int param;
};

// Entries of the segment program; entry 0 holds the start-up hold and is never executed.
#define PROGRAM_SIZE 200
// Length of the endless hold, in microseconds.
#define ENDLESS_HOLD 1e30
