// A Value Change Dump of the board's GPIO lines, its SPI bus at bit level and the converter codes,
// for GTKWave, PulseView or sigrok-cli.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "host/board.h"
#include "sim/front_end.h"

namespace sim {

class VcdWriter {
 public:
  // Ticks of the dump's time scale per microsecond of the board's clock: 100 ns, fine enough for
  // the half periods of the bus clock at 1 MHz.
  static const uint64_t kTicksPerUs = 10;

  ~VcdWriter();
  // Starts the dump into path and follows the board's events from now on; false when the file
  // cannot be written. fe may be null (no converter codes then).
  bool open(const std::string &path, Board &b, FrontEnd *fe);
  // Ends the dump; false when any of it could not be written (a full disk), true when none open.
  bool close();

  // Called for each board event while the dump is open.
  void on_event(Board &b, const Event &e);

 private:
  FILE *out_ = nullptr;
  Board *board_ = nullptr;
  FrontEnd *fe_ = nullptr;
  uint64_t last_t_ = 0;  // the last time stamp written, in ticks
  bool stamped_ = false;
  uint64_t due_ = 0;  // the time of the next value change, written before it when later
  uint32_t dac_[4] = {};
  int32_t adc_ = 0;
  int conversions_ = 0;
  // The levels the dump last showed of the bus: clock, data lines and the decoded selects (ADC,
  // then DAC outputs 0 to 3; low while selected).
  bool sck_ = false, tx_ = false, rx_ = false;
  bool cs_[5] = {true, true, true, true, true};
  uint64_t bus_free_ = 0;  // the tick the last transfer's bits ended

  void at_ticks(uint64_t ticks) { due_ = ticks; }
  void at(uint64_t t_us) { due_ = ticks_of(t_us); }
  void write_time();
  uint64_t ticks_of(uint64_t t_us) const;
  void put_code(long value, const char *id);
  void put_bit(bool &shown, bool level, const char *id);
  void flush_codes();
  void update_selects(const Board &b);
  void put_transfer(const Board &b, const Event &e);
};

}  // namespace sim
