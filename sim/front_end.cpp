// The simulated analogue front end: decodes the select lines, converts on a select pulse, answers
// ADC read frames, latches DAC write frames and records every breach of the bus rules.
#include "front_end.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include "src/ad_da.h"

namespace sim {

const double FrontEnd::kGain[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// The decoder's inputs; the channel and gain lines are only sampled when a conversion starts. A
// front end made where an old one stood is new to the board all the same.
FrontEnd::FrontEnd() {
  watched_pins = (1u << PIN_SEL_EN) | (1u << PIN_STROBE_N) | (1u << PIN_DEV0) | (1u << PIN_DEV1) |
                 (1u << PIN_DEV2);
  board().stir();
}

FrontEnd::~FrontEnd() {
  if (feed_.source) feed_.source->front_end_gone();
}

// Out of line, so that a conversion whose input is current calls nothing.
__attribute__((noinline)) void FrontEnd::fill_stale(int ch) {
  feed_.stale &= ~(1u << ch);
  feed_.source->fill(*this, ch);
}

double FrontEnd::dac_units(int n) const {
  return (((double)dac_code[n] - CONV_HALF_CODE) / CONV_HALF_CODE + DAC_OUTPUT_OFFSET) *
         CONV_FULL_SCALE;
}

// Rounded as floor(x + 0.5), without the library call: every conversion comes here.
int32_t FrontEnd::code_for(double units) {
  double x = (units / CONV_FULL_SCALE + ADC_INPUT_OFFSET) * ADC_INPUT_GAIN * CONV_HALF_CODE + 0.5;
  if (x != x) return 0;
  if (x >= 131072.0) return 131071;
  if (x < -131072.0) return -131072;
  int32_t c = (int32_t)x;  // towards zero; one less below zero unless x is whole
  if ((double)c > x) c--;
  return c;
}

// Out of line and cold, with its own formatting: the paths that find no breach keep no string
// work, and no buffer, in them.
__attribute__((noinline, cold, format(printf, 3, 4))) void FrontEnd::breach(const Board &b,
                                                                            const char *fmt, ...) {
  char t[160];
  int n = snprintf(t, sizeof t, "t=%llu us: ", (unsigned long long)b.now_us);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t + n, sizeof t - (size_t)n, fmt, ap);
  va_end(ap);
  breaches.push_back(t);
}

void FrontEnd::begin_frame(Board &, int) {
  frame_bytes_ = 0;
  frame_bad_ = false;
}

void FrontEnd::end_frame(Board &b, int dev, bool lines_released) {
  if (lines_released) return;  // the board lost power in the middle of an access
  if (dev == 0) {
    if (frame_bytes_ == 0) {
      int ch = (b.level[PIN_CH0] ? 1 : 0) | (b.level[PIN_CH1] ? 2 : 0) | (b.level[PIN_CH2] ? 4 : 0);
      refresh_input(ch);
      int g = (b.level[PIN_GAIN0] ? 1 : 0) | (b.level[PIN_GAIN1] ? 2 : 0) |
              (b.level[PIN_GAIN2] ? 4 : 0);
      adc_code = code_for(input[ch] * kGain[g]);
      adc_converted_at = b.now_us;
      conversion_ready_ = true;
      conversions++;
    } else if (frame_bytes_ != 3) {
      breach(b, "ADC frame of %zu bytes", frame_bytes_);
    }
    return;
  }
  if (dev > 4 || frame_bytes_ == 0) return;
  if (frame_bytes_ != 3) {
    breach(b, "DAC %d frame of %zu bytes, not latched", dev - 1, frame_bytes_);
    return;
  }
  if (frame_bad_) return;
  uint32_t raw = ((uint32_t)frame_[0] << 16) | ((uint32_t)frame_[1] << 8) | frame_[2];
  dac_code[dev - 1] = (raw >> 2) & 0x3FFFF;
  dac_latched_at[dev - 1] = b.now_us;
  dac_writes++;
}

// Watches only the lines whose next change can alter the selection: while a device is selected,
// all five; with the strobe high, only the strobe (nothing selects before it falls, and when it
// does the enable is read then); with the strobe low, the strobe and the enable. Undriven select
// lines select nothing (before spi_start, and right after a power-up). The frame that ends is
// dealt with last, so that the common case needs no registers kept across a call.
void FrontEnd::gpio_changed(Board &b, int, bool) {
  const uint32_t strobe = 1u << PIN_STROBE_N, enable = 1u << PIN_SEL_EN;
  bool driven = b.output[PIN_SEL_EN] && b.output[PIN_STROBE_N];
  driven_ = driven;
  bool strobe_low = b.output[PIN_STROBE_N] && !b.level[PIN_STROBE_N];
  int now = driven && strobe_low && b.level[PIN_SEL_EN] ? b.address() : -1;
  if (now >= 0)
    watched_pins = strobe | enable | (1u << PIN_DEV0) | (1u << PIN_DEV1) | (1u << PIN_DEV2);
  else if (b.output[PIN_STROBE_N] && !strobe_low)
    watched_pins = strobe;
  else
    watched_pins = strobe | enable;
  hears_format = strobe_low;
  int was = selected_;
  if (now == was) return;
  selected_ = now;
  if (was < 0) return begin_frame(b, now);
  if (now < 0) return end_frame(b, was, !driven);
  end_frame(b, was, !driven);
  begin_frame(b, now);
}

// The strobe's two edges around every access, on lines whose directions are as gpio_changed last
// saw them: a falling strobe selects the addressed device if the enable is high (nothing was
// selected while it was high), a rising one ends the access. Everything else goes the general way.
void FrontEnd::calm_edge(Board &b, int pin, bool level) {
  const uint32_t strobe = 1u << PIN_STROBE_N, enable = 1u << PIN_SEL_EN;
  if (pin != PIN_STROBE_N || !driven_) return gpio_changed(b, pin, level);
  hears_format = !level;
  if (level) {
    watched_pins = strobe;
    int was = selected_;
    if (was < 0) return;
    selected_ = -1;
    return end_frame(b, was, false);
  }
  if (!b.level[PIN_SEL_EN]) {
    watched_pins = strobe | enable;
    return;
  }
  watched_pins = strobe | enable | (1u << PIN_DEV0) | (1u << PIN_DEV1) | (1u << PIN_DEV2);
  selected_ = b.address();
  begin_frame(b, selected_);
}

// The firmware's own frames, checked and answered without the general case's bookkeeping: a 3-byte
// ADC read after a conversion, or a DAC write, on an enabled bus in the right format.
void FrontEnd::spi_transfer(Board &b, const uint8_t *tx, uint8_t *rx, size_t n) {
  if (!b.calm()) return transfer_stirred(b, tx, rx, n);
  int dev = selected_;
  bool plain = b.spi_enabled && b.spi_cpha == 1 && b.spi_bits == 8 && b.spi_msb_first && n == 3 &&
               frame_bytes_ == 0;
  if (plain && dev == 0 && rx && b.spi_cpol == 1 && conversion_ready_ && adc_raw_frames.empty() &&
      adc_stuck < 0) {
    conversion_ready_ = false;
    adc_out_ = ((uint32_t)adc_code & 0x3FFFF) << 6;
    rx[0] = (uint8_t)(adc_out_ >> 16);
    rx[1] = (uint8_t)(adc_out_ >> 8);
    rx[2] = (uint8_t)adc_out_;
    frame_bytes_ = 3;
    return;
  }
  if (plain && dev >= 1 && dev <= 4 && !rx && b.spi_cpol == 0) {
    frame_[0] = tx[0];
    frame_[1] = tx[1];
    frame_[2] = tx[2];
    frame_bytes_ = 3;
    return;
  }
  transfer_checked(b, tx, rx, n);
}

// Catches up first after a power-up that reset the lines silently, or on a board it was not told
// of. Apart, so that the calm board's transfer keeps no registers across a call.
__attribute__((noinline)) void FrontEnd::transfer_stirred(Board &b, const uint8_t *tx, uint8_t *rx,
                                                          size_t n) {
  gpio_changed(b, -1, false);
  transfer_checked(b, tx, rx, n);
}

__attribute__((noinline)) void FrontEnd::transfer_checked(Board &b, const uint8_t *tx, uint8_t *rx,
                                                          size_t n) {
  if (!b.spi_enabled) breach(b, "transfer while the bus is not enabled");
  int dev = selected_;
  if (dev < 0) {
    breach(b, "transfer of %zu bytes with no device selected", n);
    return;
  }
  if (dev > 4) {
    breach(b, "transfer of %zu bytes to address %d, where there is no device", n, dev);
    return;
  }
  int want_cpol = dev == 0 ? 1 : 0;
  if (b.spi_cpol != want_cpol || b.spi_cpha != 1 || b.spi_bits != 8 || !b.spi_msb_first) {
    breach(b, "%s frame in the wrong format (CPOL %d CPHA %d, %d bits, %s first)",
           dev == 0 ? "ADC" : "DAC", b.spi_cpol, b.spi_cpha, b.spi_bits,
           b.spi_msb_first ? "MSB" : "LSB");
    frame_bad_ = true;
  }
  if (dev == 0) {
    if (!rx) {
      breach(b, "write to the ADC, which takes no data");
      frame_bytes_ += n;
      return;
    }
    for (size_t i = 0; i < n; i++, frame_bytes_++) {
      if (frame_bytes_ == 0) {
        if (!adc_raw_frames.empty()) {
          adc_out_ = adc_raw_frames.front();
          adc_raw_frames.pop_front();
        } else {
          adc_out_ = ((uint32_t)adc_code & 0x3FFFF) << 6;
        }
        if (!conversion_ready_) breach(b, "ADC read without a conversion started");
        conversion_ready_ = false;
      }
      rx[i] = frame_bytes_ < 3 ? (uint8_t)(adc_out_ >> (16 - 8 * frame_bytes_)) : 0;
      if (adc_stuck >= 0) rx[i] = (uint8_t)adc_stuck;
    }
    return;
  }
  if (rx) {
    breach(b, "read from DAC %d, which sends no data", dev - 1);
  }
  for (size_t i = 0; i < n; i++, frame_bytes_++)
    if (frame_bytes_ < 3) frame_[frame_bytes_] = tx[i];
}

void FrontEnd::spi_format_changed(Board &b) {
  if (b.output[PIN_STROBE_N] && !b.level[PIN_STROBE_N])
    breach(b, "bus format changed while PIN_STROBE_N is low");
}

}  // namespace sim
