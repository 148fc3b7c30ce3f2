// The simulated furnace behind the simulated board: heater, furnace body, sample and reference
// crucibles with a melting sample, and the thermocouple signals the front end presents to the ADC.
#pragma once

#include <math.h>
#include <stdint.h>

#include <memory>
#include <random>

#include "host/board.h"
#include "sim/front_end.h"

namespace sim {

// Calibration substances for the differential signal.
enum class Sample { None, Indium, Tin, Zinc };

struct Material {
  const char *name;
  double melt_c;          // melting point, °C
  double latent_j_per_g;  // heat of fusion
  double cp_j_per_gk;     // specific heat, taken equal for solid and liquid
  // How far the liquid cools below melt_c before it crystallises; it then warms back to melt_c
  // with the heat set free and freezes there.
  double undercool_k;
};
const Material &material(Sample s);

// How a thermocouple (or the differential pair) is wired up.
enum class TcFault { None, Open, Shorted };

struct FurnaceParams {
  // Heater and furnace body.
  double full_power_w = 1000.0;
  double body_j_per_k = 1200.0;  // furnace block, heater and inner lining
  double loss_w_per_k = 0.25;    // conduction through the insulation to the room
  double radiating_m2 = 0.0077;  // emissivity x area of the radiating shell
  double room_c = 25.0;
  double t2_lag_s = 1.0;  // response time of the furnace thermocouple; 0 for none
  // The two crucibles, each with its holder and thermocouple junction.
  double crucible_j_per_k = 0.06;
  double crucible_w_per_k = 0.02;  // thermal conductance crucible <-> furnace
  Sample sample = Sample::Indium;
  double sample_g = 0.010;
  // Board variant whose offsets the firmware removes (its `device`): 1 or 2.
  int device = 1;
  // Thermocouple errors: a true temperature T reads as T * (1 + gain) + offset.
  double t1_gain = 0.0, t1_offset_c = 0.0;
  double t2_gain = 0.0, t2_offset_c = 0.0;
  // The reference (cold) junction: the board's input terminals, at the board's temperature, which
  // on a warm board drifts with the time since power-up, within its rated -40 to 85 °C.
  double cold_junction_c = 25.0;
  double cold_junction_drift_k_per_h = 0.0;
  // Gaussian converter noise on channels 0 to 3, standard deviation in front-end units.
  double noise_units = 0.0;
  uint64_t seed = 1;
  // Faults for stress tests.
  TcFault t1_fault = TcFault::None, t2_fault = TcFault::None, dt_fault = TcFault::None;
  bool heater_dead = false;      // the heater element is open: no heat whatever the drive
  bool heater_stuck_on = false;  // the power stage conducts fully, ignoring switches and DAC
  // Integration sub-step of the lazy clock hook, seconds.
  double substep_s = 0.01;
};

// The negative rail of the converter: what an open thermocouple drives its channel to.
const double kOpenInput = -12.64;

class Furnace final : private FrontEnd::InputSource {
 public:
  FurnaceParams p;

  explicit Furnace(const FurnaceParams &params = FurnaceParams());
  ~Furnace();
  Furnace(const Furnace &) = delete;
  Furnace &operator=(const Furnace &) = delete;

  // Every node at temp_c, sample solid below its melting point and liquid above; reseeds the
  // noise.
  void reset(double temp_c);

  // Hooks the model to the board's clock: whenever the clock has moved on, the physics catches up
  // in sub-steps, the heater drive is read from the lines and DAC 0, and fe.input[0..3] are set.
  void attach(Board &b, FrontEnd &fe);
  void detach();

  // The heater drive as a fraction of full power, from the supply switch (high = on), the
  // active-low power switch and DAC 0 in front-end units (5 units = full power).
  void set_drive(bool supply_on, bool power_n, double dac0_units);
  // Sets the drive fraction directly (tests and tools without a board).
  void set_drive_fraction(double f);

  // Advances the physics by dt_s seconds in sub-steps at the present drive.
  void step(double dt_s);

  double furnace_c() const { return tf_; }
  double sample_c() const { return ts_; }
  double reference_c() const { return tr_; }
  double t2_junction_c() const { return t2j_; }
  // The board's terminals, where the thermocouple wires end: the reference junction.
  double cold_junction_c() const;
  double dt_k() const { return ts_ - tr_; }
  double heater_w() const;
  double melt_fraction() const { return phi_; }
  // Heat flowing from the furnace body to the room, W.
  double loss_w() const;

  // The analogue inputs of channels 0 to 3 (T1, T2, dT, auxiliary) in front-end units, without
  // noise.
  void inputs(double in[4]) const;
  double input(int ch) const;

 private:
  double tf_ = 25, ts_ = 25, tr_ = 25, t2j_ = 25, phi_ = 0;
  double drive_ = 0;
  double elapsed_s_ = 0;  // integrated since the model was made: the board's time since power-up
  std::mt19937_64 rng_;
  std::normal_distribution<double> gauss_;
  Board *board_ = nullptr;
  FrontEnd *fe_ = nullptr;
  uint64_t done_us_ = 0;  // the clock time up to which the physics has been integrated
  uint64_t sub_us_ = 10000;
  std::shared_ptr<Furnace *> self_;
  // The noise drawn for each input at the last step: drawn as the step is taken, so that a run
  // draws the same numbers however often its inputs are read.
  double noise_[4] = {};
  // exp() of the last argument: the sub-steps' decay factors repeat until a parameter changes.
  struct ExpMemo {
    double x = 0.0, y = 1.0;
    double operator()(double arg) {
      if (arg != x) {
        x = arg;
        y = exp(arg);
      }
      return y;
    }
  };
  ExpMemo exp_r_, exp_s_, exp_t2_;

  void substep(double dt);
  void on_clock(Board &b);
  void draw_noise();
  void fill(FrontEnd &fe, int ch) override;
  void front_end_gone() override { fe_ = nullptr; }
  friend struct FurnaceHook;
};

}  // namespace sim
