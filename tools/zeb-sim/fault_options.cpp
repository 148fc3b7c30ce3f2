// zeb-sim's fault options: the faults by name, the furnace they act on, the converter stuck on
// one byte, and random noise bursts put between the host's messages.
#include "fault_options.h"

#include <deque>
#include <random>

namespace zebsim {

namespace {

const std::vector<FaultName> kFaults = {
    {"tc1-open", "T1 thermocouple open: its input at the negative rail"},
    {"tc2-open", "T2 (furnace) thermocouple open"},
    {"dt-open", "differential pair open"},
    {"tc1-short", "T1 thermocouple shorted: reads the 25 C reference"},
    {"tc2-short", "T2 thermocouple shorted"},
    {"dt-short", "differential pair shorted: reads 0"},
    {"adc-stuck-low", "the ADC's data line stuck low: every byte 0x00"},
    {"adc-stuck-high", "the ADC's data line stuck high: every byte 0xFF"},
    {"heater-dead", "heater element open: no heat whatever the drive"},
    {"heater-stuck-on", "heater stage stuck on: full power whatever the drive"},
    {"link-noise", "1 to 64 random bytes between host messages, every 1 to 4 s"},
};

bool has(const FaultOptions &o, const char *name) {
  for (const std::string &f : o.faults)
    if (f == name) return true;
  return false;
}

// The host link with noise bursts put in front of the host's bytes. A burst is only put where one
// of the host's messages has ended (a frame after its 20 bytes, a line after its carriage return),
// as the firmware's framing counts them, so the noise lands between well-formed commands.
class NoisyLink : public sim::HostLink {
 public:
  NoisyLink(sim::HostLink *host, uint64_t seed) : host_(host), rng_(seed) {}
  bool on = false;

  bool is_open(sim::Board &b) override { return host_->is_open(b); }
  int available(sim::Board &b) override {
    maybe_burst(b);
    // While noise is waiting the host's link is not asked: on a virtual clock it would wait.
    if (!noise_.empty()) return (int)noise_.size();
    return host_->available(b);
  }
  int read(sim::Board &b, uint64_t timeout_us) override {
    maybe_burst(b);
    if (!noise_.empty()) {
      int c = noise_.front();
      noise_.pop_front();
      return c;
    }
    int c = host_->read(b, timeout_us);
    if (c >= 0) track((uint8_t)c);
    return c;
  }
  void write(sim::Board &b, const uint8_t *buf, size_t n) override { host_->write(b, buf, n); }

 private:
  sim::HostLink *host_;
  std::mt19937_64 rng_;
  std::deque<uint8_t> noise_;
  uint64_t next_us_ = 0;
  // Where the host's byte stream stands: lead bytes seen, frame bytes still to come, in a line.
  int lead_ = 0;
  char lead_bytes_[2] = {};
  int frame_left_ = 0;
  bool in_line_ = false;

  bool at_boundary() const { return lead_ == 0; }
  void track(uint8_t c) {
    if (lead_ < 2) {
      lead_bytes_[lead_++] = (char)c;
      if (lead_ < 2) return;
      if (lead_bytes_[0] == 'S' && lead_bytes_[1] == 'T')
        frame_left_ = 18;
      else
        in_line_ = true;
      return;
    }
    if (frame_left_ > 0 && --frame_left_ == 0) lead_ = 0;
    if (in_line_ && c == '\r') {
      in_line_ = false;
      lead_ = 0;
    }
  }
  void maybe_burst(sim::Board &b) {
    if (!on || !noise_.empty() || !at_boundary() || b.now_us < next_us_) return;
    if (next_us_ != 0) {
      size_t n = 1 + rng_() % 64;
      for (size_t i = 0; i < n; i++) noise_.push_back((uint8_t)(rng_() & 0xFF));
    }
    next_us_ = b.now_us + 1000000 + rng_() % 3000000;
  }
};

}  // namespace

const std::vector<FaultName> &fault_names() { return kFaults; }

void apply_faults(const FaultOptions &o, sim::FurnaceParams &p, sim::FrontEnd &fe) {
  if (has(o, "tc1-open")) p.t1_fault = sim::TcFault::Open;
  if (has(o, "tc2-open")) p.t2_fault = sim::TcFault::Open;
  if (has(o, "dt-open")) p.dt_fault = sim::TcFault::Open;
  if (has(o, "tc1-short")) p.t1_fault = sim::TcFault::Shorted;
  if (has(o, "tc2-short")) p.t2_fault = sim::TcFault::Shorted;
  if (has(o, "dt-short")) p.dt_fault = sim::TcFault::Shorted;
  if (has(o, "heater-dead")) p.heater_dead = true;
  if (has(o, "heater-stuck-on")) p.heater_stuck_on = true;
  if (has(o, "adc-stuck-low")) fe.adc_stuck = 0x00;
  if (has(o, "adc-stuck-high")) fe.adc_stuck = 0xFF;
}

SimFaults::SimFaults(const FaultOptions &o) : o_(o) {}
SimFaults::~SimFaults() = default;

sim::HostLink *SimFaults::attach(sim::Rig &rig, sim::HostLink *host) {
  NoisyLink *noisy = nullptr;
  if (has(o_, "link-noise")) noisy_.reset(noisy = new NoisyLink(host, o_.seed));
  const FaultOptions &o = o_;
  rig.at((uint64_t)(o.at_s * 1e6), [&o, noisy](sim::Rig &r) {
    apply_faults(o, r.furnace.p, r.fe);
    if (noisy) noisy->on = true;
  });
  return noisy ? noisy : host;
}

}  // namespace zebsim
