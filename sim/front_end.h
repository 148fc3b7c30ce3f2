// The board's analogue front end as the firmware sees it through GPIO and SPI: the address decoder,
// the input multiplexer, the programmable-gain amplifier, the 18-bit ADC and the four 18-bit DACs.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "host/board.h"

namespace sim {

// The decoder selects device board().address() while PIN_SEL_EN is high and PIN_STROBE_N low.
// Device 0 is the ADC: a select pulse with no transfer starts a conversion, which samples the
// input of the channel on PIN_CH0..2 times the gain of the code on PIN_GAIN0..2; the next 3-byte
// read frame (CPOL 1, CPHA 1) returns the 18-bit two's complement code in bits 23..6. Devices 1 to
// 4 are DAC outputs 0 to 3: each latches the code in bits 19..2 of a 3-byte write frame (CPOL 0,
// CPHA 1) when its select ends. Devices 5 to 7 do not exist.
class FrontEnd final : public Peripheral {
 public:
  FrontEnd();
  ~FrontEnd() override;
  // The analogue input of each multiplexer channel, in front-end units (10 units is the DAC's full
  // output) as the ADC would read it with an amplifier gain of 1. Behind a model (feed_from) it
  // is current only after refresh_inputs().
  double input[8] = {};

  // A model behind the inputs (the furnace) that works them out only when a conversion needs them:
  // after each step it integrates it marks them stale, and the next conversion of a channel has it
  // fill that channel first. A pass reads each channel in a burst of conversions, so most steps
  // need only one or two of the channels worked out.
  class InputSource {
   public:
    virtual void fill(FrontEnd &fe, int ch) = 0;
    virtual void front_end_gone() = 0;

   protected:
    ~InputSource() = default;
  };
  // s fills the inputs from now on (null: they are set directly); they are current now.
  void feed_from(InputSource *s) {
    feed_.source = s;
    feed_.stale = 0;
  }
  void mark_stale() { feed_.stale = feed_.source ? 0xFF : 0; }
  void refresh_input(int ch) {
    if ((feed_.stale >> ch) & 1) fill_stale(ch);
  }
  void refresh_inputs() {
    for (int ch = 0; ch < 8; ch++) refresh_input(ch);
  }
  // The gain each amplifier code selects: code g gives 2^g, so code 0 passes the input unchanged.
  static const double kGain[8];
  // The code latched by each DAC, 18-bit offset binary.
  uint32_t dac_code[4] = {131072, 131072, 131072, 131072};
  // When each DAC last latched, on the board's clock.
  uint64_t dac_latched_at[4] = {};
  // The output of DAC n in front-end units.
  double dac_units(int n) const;
  // Breaches of the bus rules seen so far, one line of text each.
  std::vector<std::string> breaches;

  // The result of the last conversion, and when it was taken.
  int32_t adc_code = 0;
  uint64_t adc_converted_at = 0;
  int conversions = 0;
  int dac_writes = 0;
  // Frames (24 bits each) that the ADC answers in place of its conversions, oldest first: lets a
  // test put bit patterns on the bus that no input produces.
  std::deque<uint32_t> adc_raw_frames;
  // A stuck data line: when 0 to 255, every byte the ADC sends is this one, whatever it converted.
  // -1 for a sound converter.
  int adc_stuck = -1;

  // The code the ADC gives for a value in front-end units: the inverse of the firmware's scaling,
  // rounded to the nearest code and clamped to the converter's range.
  static int32_t code_for(double units);

  void gpio_changed(Board &b, int pin, bool level) override;
  void calm_edge(Board &b, int pin, bool level) override;
  void spi_transfer(Board &b, const uint8_t *tx, uint8_t *rx, size_t n) override;
  void spi_format_changed(Board &b) override;

 private:
  int selected_ = -1;    // the device the decoder selects, -1 for none
  bool driven_ = false;  // the enable and the strobe are outputs, as of the last gpio_changed
  size_t frame_bytes_ = 0;
  uint8_t frame_[3] = {};
  bool frame_bad_ = false;
  bool conversion_ready_ = false;
  uint32_t adc_out_ = 0;  // the 24-bit frame the ADC is shifting out
  // The model feeding this front end. It belongs to the object, not to its value: a copy starts
  // unfed, and a front end assigned a new value (a rig made new) keeps its model.
  struct Feed {
    InputSource *source = nullptr;
    unsigned stale = 0;  // a bit for each channel
    Feed() = default;
    Feed(const Feed &) {}
    Feed &operator=(const Feed &) { return *this; }
  } feed_;
  void fill_stale(int ch);

  void begin_frame(Board &b, int dev);
  void end_frame(Board &b, int dev, bool lines_released);
  void breach(const Board &b, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  void transfer_checked(Board &b, const uint8_t *tx, uint8_t *rx, size_t n);
  void transfer_stirred(Board &b, const uint8_t *tx, uint8_t *rx, size_t n);
};

}  // namespace sim
