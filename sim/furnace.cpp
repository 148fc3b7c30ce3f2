// The furnace's heat flows, integrated on the board's virtual clock.
#include "furnace.h"

#include <math.h>

#include <algorithm>

#include "src/ad_da.h"

namespace sim {

namespace {
const double kSigma = 5.670374419e-8;  // Stefan-Boltzmann constant, W/(m^2 K^4)
const double kKelvin = 273.15;
}  // namespace

// The clock hook holds the furnace through a cell that the furnace clears when it goes, so a hook
// left on the board outlives it harmlessly.
struct FurnaceHook {
  std::shared_ptr<Furnace *> self;
  void operator()(Board &b) const {
    if (*self) (*self)->on_clock(b);
  }
};

Furnace::Furnace(const FurnaceParams &params) : p(params) { reset(p.room_c); }

Furnace::~Furnace() {
  if (self_) *self_ = nullptr;
  if (fe_) fe_->feed_from(nullptr);
}

void Furnace::reset(double temp_c) {
  tf_ = ts_ = tr_ = t2j_ = temp_c;
  phi_ = (p.sample != Sample::None && temp_c > material(p.sample).melt_c) ? 1.0 : 0.0;
  rng_.seed(p.seed);
  gauss_.reset();
}

void Furnace::attach(Board &b, FrontEnd &fe) {
  detach();
  board_ = &b;
  fe_ = &fe;
  double us = p.substep_s * 1e6;
  sub_us_ = (us >= 1.0 && us < 1e12) ? (uint64_t)(us + 0.5) : 10000;
  done_us_ = b.now_us;
  self_ = std::make_shared<Furnace *>(this);
  b.on_advance.push_back(FurnaceHook{self_});
  set_drive(b.level[PIN_HEATER_SUPPLY], b.level[PIN_POWER_N], fe.dac_units(0));
  fe.feed_from(this);
  draw_noise();
  fe.mark_stale();
  fe.refresh_inputs();
}

void Furnace::detach() {
  if (!self_) return;
  *self_ = nullptr;
  auto &hooks = board_->on_advance;
  hooks.erase(std::remove_if(hooks.begin(), hooks.end(),
                             [this](const std::function<void(Board &)> &f) {
                               const FurnaceHook *h = f.target<FurnaceHook>();
                               return h && h->self == self_;
                             }),
              hooks.end());
  self_.reset();
  board_ = nullptr;
  if (fe_) {
    fe_->refresh_inputs();  // they stay as the furnace left them
    fe_->feed_from(nullptr);
  }
  fe_ = nullptr;
}

// Called when a sub-step has come due (the hook tells the board when the next one is), or when
// the clock was set back.
void Furnace::on_clock(Board &b) {
  if (b.now_us < done_us_) done_us_ = b.now_us;  // the clock was set back: count again from here
  if (b.now_us - done_us_ >= sub_us_) {
    set_drive(b.level[PIN_HEATER_SUPPLY], b.level[PIN_POWER_N], fe_->dac_units(0));
    double dt = (double)sub_us_ * 1e-6;
    while (b.now_us - done_us_ >= sub_us_) {
      substep(dt);
      done_us_ += sub_us_;
    }
    draw_noise();
    fe_->mark_stale();
  }
  b.next_hook_in(sub_us_ - (b.now_us - done_us_));
}

void Furnace::set_drive(bool supply_on, bool power_n, double dac0_units) {
  set_drive_fraction(supply_on && !power_n ? dac0_units / 5.0 : 0.0);
}

void Furnace::set_drive_fraction(double f) {
  drive_ = f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;  // NaN drives nothing
}

double Furnace::heater_w() const {
  if (p.heater_dead) return 0.0;
  if (p.heater_stuck_on) return p.full_power_w;
  return drive_ * p.full_power_w;
}

double Furnace::loss_w() const {
  double tk = tf_ + kKelvin, rk = p.room_c + kKelvin;
  return p.loss_w_per_k * (tf_ - p.room_c) +
         kSigma * p.radiating_m2 * (tk * tk * tk * tk - rk * rk * rk * rk);
}

double Furnace::cold_junction_c() const {
  double c = p.cold_junction_c + p.cold_junction_drift_k_per_h * elapsed_s_ / 3600.0;
  return c > 85.0 ? 85.0 : c < -40.0 ? -40.0 : c;  // NaN stays NaN
}

void Furnace::step(double dt_s) {
  double h = p.substep_s > 0.0 ? p.substep_s : 0.01;
  while (dt_s > 1e-12) {
    double d = dt_s < h ? dt_s : h;
    substep(d);
    dt_s -= d;
  }
}

// The crucibles relax exactly towards the furnace over the sub-step (their time constant is a few
// seconds); the furnace body, with a time constant of an hour, takes an explicit step.
void Furnace::substep(double dt) {
  const Material &m = material(p.sample);
  double ms = p.sample == Sample::None ? 0.0 : p.sample_g;
  double lm = ms * m.latent_j_per_g;
  double k = p.crucible_w_per_k;
  double cr = p.crucible_j_per_k;
  double cs = cr + ms * m.cp_j_per_gk;

  double qr = cr * (1.0 - exp_r_(-k * dt / cr)) * (tf_ - tr_);
  tr_ += qr / cr;

  double qs;
  if (lm > 0.0 && phi_ > 0.0 && phi_ < 1.0) {
    qs = k * dt * (tf_ - ts_);  // melting: the sample is held at its melting point
  } else {
    qs = cs * (1.0 - exp_s_(-k * dt / cs)) * (tf_ - ts_);
  }
  if (lm > 0.0) {
    // Enthalpy above the solid at the melting point decides temperature and melt fraction.
    double h = cs * (ts_ - m.melt_c) + phi_ * lm + qs;
    double liquid_c = m.melt_c + (h - lm) / cs;
    if (phi_ == 1.0 && h < lm && liquid_c > m.melt_c - m.undercool_k) {
      ts_ = liquid_c;  // an undercooled liquid, not yet crystallising
    } else if (h < 0.0) {
      ts_ = m.melt_c + h / cs;
      phi_ = 0.0;
    } else if (h <= lm) {
      ts_ = m.melt_c;
      phi_ = h / lm;
    } else {
      ts_ = m.melt_c + (h - lm) / cs;
      phi_ = 1.0;
    }
  } else {
    ts_ += qs / cs;
  }

  elapsed_s_ += dt;
  tf_ += ((heater_w() - loss_w()) * dt - qs - qr) / p.body_j_per_k;
  t2j_ = p.t2_lag_s > 0.0 ? tf_ + (t2j_ - tf_) * exp_t2_(-dt / p.t2_lag_s) : tf_;
}

void Furnace::draw_noise() {
  if (!(p.noise_units > 0.0)) return;
  bool open[4] = {p.t1_fault == TcFault::Open, p.t2_fault == TcFault::Open,
                  p.dt_fault == TcFault::Open, false};
  for (int i = 0; i < 4; i++) noise_[i] = open[i] ? 0.0 : p.noise_units * gauss_(rng_);
}

void Furnace::fill(FrontEnd &fe, int ch) {
  if (ch >= 4) return;
  double in = input(ch);
  fe.input[ch] = p.noise_units > 0.0 ? in + noise_[ch] : in;
}

}  // namespace sim
