// Transitions in a run's dT signal: baseline, detection, extrapolated onset, peak and area.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "client/record.h"

namespace zeb {

// How a transition's baseline is drawn. Auto: a straight line through the quiet rows on both
// sides of it; Linear: a straight line between its limits; Sigmoid: a baseline that passes from
// the line before the transition to the line after it in proportion to the part of the peak
// already passed, for a transition whose baseline steps (a changed heat capacity).
enum class BaselineKind { Auto, Linear, Sigmoid };
const char *to_string(BaselineKind b);

// Thresholds of the peak search. The defaults suit runs polled about once a second at a few K/min.
struct PeakOptions {
  // Heating ramps only (melting standards are measured on heating); false adds cooling ramps: a
  // falling set-point and the cool-down wait that follows it.
  bool heating_only = true;
  // A transition is a stretch where the smoothed deviation from the baseline exceeds
  // threshold_sigma times the row-to-row noise of dT, or min_threshold_K, whichever is larger,
  // with one sign, for at least min_duration_s.
  double threshold_sigma = 5.0;
  double min_threshold_K = 0.05;
  // A fixed detection threshold in K in place of the one from the noise; 0: from the noise.
  double threshold_K = 0.0;
  // Integration limits on T1, degrees C: when both are given, each analysed ramp that passes
  // through them holds one transition evaluated between them, found or not by the threshold.
  double from_C = NAN, to_C = NAN;
  BaselineKind baseline = BaselineKind::Auto;
  double min_duration_s = 5.0;
  // Width of the local straight-line fits that smooth dT before the threshold test.
  double smooth_s = 4.0;
  // Width of the fits that find the steepest point of a leading flank, as a part of the flank.
  double tangent_frac = 0.6;
  // Length of the quiet windows before and after a transition through which its baseline runs.
  double quiet_s = 30.0;
  // A set-point that stands still for at most this long still belongs to the ramp (polls that come
  // faster than the control step see the same set-point twice).
  double ramp_continue_s = 1.0;
  // A freezing peak (exothermic, on cooling) is compared with the melting peak (endothermic, on
  // heating) whose onset lies nearest to its own, at most this far away.
  double pair_within_K = 50.0;
};

struct Peak {
  bool endothermic = false;  // dT below the baseline on this instrument; exothermic above it
  double start_t_s = 0, end_t_s = 0;  // where the deviation leaves and rejoins the noise band
  bool onset_found = false;           // false when the leading flank has no usable slope
  double onset_t_s = 0;               // tangent at the steepest leading point meets the baseline
  double onset_T1 = 0;                // T1 interpolated at onset_t_s, °C
  double peak_t_s = 0, peak_T1 = 0;   // at the extremum of the deviation
  // T2 (the furnace) at the extremum: the peak temperature as it is usually given, which lies
  // above the onset on heating even while the melting sample holds T1 at its melting point.
  double peak_T2 = 0;
  double height_K = 0;  // deviation at the extremum, signed
  double area_Ks = 0;   // integral of dT - baseline over the transition, signed
  double baseline_slope_K_s = 0, baseline_at_peak = 0;
  BaselineKind baseline = BaselineKind::Auto;
  // The heat of the transition per gram of sample, when mass and sensitivity are known; NaN
  // otherwise. Positive: heat taken up (endothermic).
  double heat_J_g = NAN;
  double sensitivity_Ks_J = NAN;  // the sensitivity it was computed with
  bool cooling = false;           // found on a cooling ramp
  // For a freezing peak: the melting peak's onset minus this one's, the undercooling the sample
  // shows before it crystallises; melting_peak is that peak's index in PeakAnalysis::peaks.
  bool undercooling_found = false;
  double undercooling_K = 0;
  int melting_peak = -1;
};

struct PeakAnalysis {
  double noise_K = 0;       // largest row-to-row noise estimate of the analysed ramps
  int ramps = 0;            // number of ramps analysed
  std::vector<Peak> peaks;  // in time order
};

PeakAnalysis find_peaks(const std::vector<Row> &rows, const PeakOptions &opt = PeakOptions());

// The peak table as text, one transition per line.
std::string render_peaks(const PeakAnalysis &a);

}  // namespace zeb
