// The Value Change Dump writer: one wire per front-end and heater line, the SPI bus bit by bit
// (clock, TX, RX and the select each converter sees behind the address decoder), and the code of
// each DAC and of the last ADC conversion, on a 100 ns time scale.
//
// The converter codes are real variables: GTKWave shows them as numbers, and sigrok (PulseView,
// sigrok-cli up to at least 0.7) skips reals but refuses a file with multi-bit vectors.
#include "vcd.h"

#include <time.h>

#include <algorithm>

#include "src/ad_da.h"

namespace sim {

namespace {

struct Line {
  int pin;
  const char *name;
};

// Each wire is named after its pin: PIN_HOT_N shows as HOT_N.
#define LINE(name) \
  { PIN_##name, #name }
const Line kLines[] = {
    LINE(CH0),   LINE(CH1),           LINE(CH2),      LINE(GAIN0),  LINE(GAIN1),
    LINE(GAIN2), LINE(DEV2),          LINE(STROBE_N), LINE(SEL_EN), LINE(DEV0),
    LINE(DEV1),  LINE(HEATER_SUPPLY), LINE(HOT_N),    LINE(SPARE),  LINE(POWER_N),
};
#undef LINE

// VCD identifiers: one printable character per GPIO line, two for the rest.
char line_id(int pin) { return (char)('A' + pin); }
// A line's value as a probe sees it: a line the chip does not drive floats ('z').
char line_value(const Board &b, int pin) {
  if (!b.output[pin]) return 'z';
  return b.level[pin] ? '1' : '0';
}
const char *const kDacId[4] = {"D0", "D1", "D2", "D3"};
const char *const kAdcId = "AD";
const char *const kSckId = "SC", *const kTxId = "TX", *const kRxId = "RX";
// The selects in device order: the ADC is device 0, DAC output n is device n + 1.
const char *const kCsId[5] = {"C4", "C0", "C1", "C2", "C3"};
const char *const kCsName[5] = {"CS_ADC", "CS_DAC0", "CS_DAC1", "CS_DAC2", "CS_DAC3"};

// Lets close() find and drop its own observer among the board's others.
struct Hook {
  VcdWriter *w;
  void operator()(Board &b, const Event &e) const { w->on_event(b, e); }
};

// The device the decoder selects: the address lines while PIN_SEL_EN is high and PIN_STROBE_N low,
// both driven; -1 for none.
int selected(const Board &b) {
  if (!b.output[PIN_SEL_EN] || !b.output[PIN_STROBE_N]) return -1;
  return b.level[PIN_SEL_EN] && !b.level[PIN_STROBE_N] ? b.address() : -1;
}

// The clock's resting level: the format's CPOL once the bus is on.
bool sck_idle(const Board &b) { return b.spi_enabled && b.spi_cpol; }

}  // namespace

VcdWriter::~VcdWriter() { close(); }

bool VcdWriter::open(const std::string &path, Board &b, FrontEnd *fe) {
  close();
  out_ = fopen(path.c_str(), "w");
  if (!out_) return false;
  board_ = &b;
  fe_ = fe;
  time_t now = time(nullptr);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", gmtime(&now));
  fprintf(out_, "$date %s $end\n$version zeb simulated board $end\n$timescale 100ns $end\n", date);
  fprintf(out_, "$scope module board $end\n");
  for (const Line &l : kLines) fprintf(out_, "$var wire 1 %c %s $end\n", line_id(l.pin), l.name);
  fprintf(out_, "$var wire 1 %s SPI_SCK $end\n$var wire 1 %s SPI_TX $end\n", kSckId, kTxId);
  fprintf(out_, "$var wire 1 %s SPI_RX $end\n", kRxId);
  for (int d = 0; d < 5; d++) fprintf(out_, "$var wire 1 %s %s $end\n", kCsId[d], kCsName[d]);
  if (fe_) {
    for (int i = 0; i < 4; i++) fprintf(out_, "$var real 64 %s dac%d $end\n", kDacId[i], i);
    fprintf(out_, "$var real 64 %s adc $end\n", kAdcId);
  }
  fprintf(out_, "$upscope $end\n$enddefinitions $end\n");
  at(b.now_us);
  write_time();
  fprintf(out_, "$dumpvars\n");
  for (const Line &l : kLines) fprintf(out_, "%c%c\n", line_value(b, l.pin), line_id(l.pin));
  sck_ = sck_idle(b);
  tx_ = rx_ = false;
  fprintf(out_, "%d%s\n0%s\n0%s\n", sck_ ? 1 : 0, kSckId, kTxId, kRxId);
  int sel = selected(b);
  for (int d = 0; d < 5; d++) {
    cs_[d] = d != sel;
    fprintf(out_, "%d%s\n", cs_[d] ? 1 : 0, kCsId[d]);
  }
  if (fe_) {
    for (int i = 0; i < 4; i++) {
      dac_[i] = fe_->dac_code[i];
      put_code(dac_[i], kDacId[i]);
    }
    adc_ = fe_->adc_code;
    conversions_ = fe_->conversions;
    put_code(adc_, kAdcId);
  }
  fprintf(out_, "$end\n");
  b.observers.push_back(Hook{this});
  return true;
}

bool VcdWriter::close() {
  bool ok = true;
  if (board_) {
    auto &obs = board_->observers;
    obs.erase(std::remove_if(obs.begin(), obs.end(),
                             [this](const std::function<void(Board &, const Event &)> &o) {
                               const Hook *h = o.target<Hook>();
                               return h && h->w == this;
                             }),
              obs.end());
  }
  if (out_) {
    flush_codes();
    // A closing stamp after the last change: a reader ends its capture there, so a select that
    // rises in the very last change still ends its frame inside the capture.
    if (board_) at(board_->now_us);
    if (due_ <= last_t_) due_ = last_t_ + kTicksPerUs;
    write_time();
    ok = fflush(out_) == 0 && !ferror(out_);
    ok = fclose(out_) == 0 && ok;
  }
  out_ = nullptr;
  board_ = nullptr;
  fe_ = nullptr;
  stamped_ = false;
  bus_free_ = 0;
  return ok;
}

uint64_t VcdWriter::ticks_of(uint64_t t_us) const {
  return (t_us + (board_ ? board_->epoch_us : 0)) * kTicksPerUs;
}

// Time never runs back in the file: a change due before the last stamp is shown at it.
void VcdWriter::write_time() {
  if (stamped_ && due_ <= last_t_) return;
  fprintf(out_, "#%llu\n", (unsigned long long)due_);
  last_t_ = due_;
  stamped_ = true;
}

void VcdWriter::put_code(long value, const char *id) {
  write_time();
  fprintf(out_, "r%ld %s\n", value, id);
}

void VcdWriter::put_bit(bool &shown, bool level, const char *id) {
  if (shown == level) return;
  shown = level;
  write_time();
  fprintf(out_, "%d%s\n", level ? 1 : 0, id);
}

// A DAC latches and the ADC converts inside the line change that ends the select, after the
// board has already reported that change, so their values are caught up at the next event.
void VcdWriter::flush_codes() {
  if (!fe_ || !out_) return;
  for (int i = 0; i < 4; i++) {
    if (fe_->dac_code[i] == dac_[i]) continue;
    dac_[i] = fe_->dac_code[i];
    at(fe_->dac_latched_at[i]);
    put_code(dac_[i], kDacId[i]);
  }
  if (fe_->conversions != conversions_) {
    conversions_ = fe_->conversions;
    if (fe_->adc_code != adc_) {
      adc_ = fe_->adc_code;
      at(fe_->adc_converted_at);
      put_code(adc_, kAdcId);
    }
  }
}

// The selects as a probe at each converter sees them: low while the decoder addresses it.
void VcdWriter::update_selects(const Board &b) {
  int sel = selected(b);
  for (int d = 0; d < 5; d++) put_bit(cs_[d], d != sel, kCsId[d]);
}

// The bits of a transfer, most significant first, each a clock period long at the bus's rate,
// ending where the board reports the transfer done (the firmware's calls return then). With
// CPHA 1 the data changes on the leading clock edge and is taken on the trailing one; with CPHA 0
// it is set half a period before the leading edge.
void VcdWriter::put_transfer(const Board &b, const Event &e) {
  bool cpol = (e.value >> 1) & 1, cpha = e.value & 1;
  uint32_t baud = b.spi_baud ? b.spi_baud : 1000000;
  uint64_t half = (kTicksPerUs * 1000000 / 2 + baud / 2) / baud;
  if (half == 0) half = 1;
  uint64_t bits = e.bytes.size() * 8;
  uint64_t end = ticks_of(e.t_us);
  uint64_t start = end >= bits * 2 * half ? end - bits * 2 * half : 0;
  // A transfer reported at its start (the emulated chip's bytes), or one that a rounding of the
  // rate lengthens, begins where the bus came free.
  start = std::max(start, std::max(bus_free_, stamped_ ? last_t_ : 0));
  bool read = e.kind == Ev::SpiRead;
  for (uint64_t k = 0; k < bits; k++) {
    bool bit = (e.bytes[k / 8] >> (7 - k % 8)) & 1;
    uint64_t t = start + k * 2 * half;
    at_ticks(t);
    if (!cpha) put_bit(sck_, cpol, kSckId);
    put_bit(read ? rx_ : tx_, bit, read ? kRxId : kTxId);
    if (read) put_bit(tx_, false, kTxId);  // a read event has only what came in: 0x00 went out
    if (cpha) put_bit(sck_, !cpol, kSckId);
    at_ticks(t + half);
    put_bit(sck_, cpha ? cpol : !cpol, kSckId);
  }
  bus_free_ = start + bits * 2 * half;
  at_ticks(std::max(end, bus_free_));
  put_bit(sck_, cpol, kSckId);
  put_bit(tx_, false, kTxId);
  put_bit(rx_, false, kRxId);
}

void VcdWriter::on_event(Board &b, const Event &e) {
  if (!out_) return;
  flush_codes();
  switch (e.kind) {
    case Ev::SpiWrite:
    case Ev::SpiRead:
      if (!e.bytes.empty()) put_transfer(b, e);
      return;
    case Ev::SpiInit:
    case Ev::SpiFormat:
      at(e.t_us);
      put_bit(sck_, sck_idle(b), kSckId);
      return;
    case Ev::GpioLevel:
    case Ev::GpioInit:
    case Ev::GpioDir:
      break;
    case Ev::GpioFunc:
      return;
  }
  at(e.t_us);
  for (const Line &l : kLines)
    if (l.pin == e.pin) {
      write_time();
      fprintf(out_, "%c%c\n", line_value(b, l.pin), line_id(l.pin));
      break;
    }
  update_selects(b);
}

}  // namespace sim
