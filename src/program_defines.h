// The records shared across the firmware and the command table that maps names to codes.
#pragma once

// One entry of the command table.
struct intruction_t {
  int param;
  const char *Sname;
  const char *Shelp;
};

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

#define INT_NAMES_COUNT 68
extern const intruction_t int_names[INT_NAMES_COUNT];

// Entries of the segment program; entry 0 holds the start-up hold and is never executed.
#define PROGRAM_SIZE 200
// Length of the endless hold, in microseconds.
#define ENDLESS_HOLD 1e30
