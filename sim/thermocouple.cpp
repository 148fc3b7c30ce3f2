// The type K reference function of ITS-90.
#include "thermocouple.h"

#include <math.h>

namespace sim {

namespace {

// Coefficients of the reference function, mV and °C, from the NIST ITS-90 Thermocouple Database
// (NIST Standard Reference Database 60; Burns et al., NIST Monograph 175, 1993), type K:
// E = sum c_i t^i, plus a0 exp(a1 (t - a2)^2) above 0 °C.
const double kBelowZero[] = {0.000000000000E+00,  0.394501280250E-01,  0.236223735980E-04,
                             -0.328589067840E-06, -0.499048287770E-08, -0.675090591730E-10,
                             -0.574103274280E-12, -0.310888728940E-14, -0.104516093650E-16,
                             -0.198892668780E-19, -0.163226974860E-22};
const double kAboveZero[] = {-0.176004136860E-01, 0.389212049750E-01,  0.185587700320E-04,
                             -0.994575928740E-07, 0.318409457190E-09,  -0.560728448890E-12,
                             0.560750590590E-15,  -0.320207200030E-18, 0.971511471520E-22,
                             -0.121047212750E-25};
const double kA0 = 0.118597600000E+00, kA1 = -0.118343200000E-03, kA2 = 0.126968600000E+03;

template <int N>
double horner(const double (&c)[N], double t) {
  double e = c[N - 1];
  for (int i = N - 2; i >= 0; i--) e = e * t + c[i];
  return e;
}

}  // namespace

double type_k_emf_mv(double t_c) {
  if (t_c < 0.0) return horner(kBelowZero, t_c);
  double d = t_c - kA2;
  return horner(kAboveZero, t_c) + kA0 * exp(kA1 * d * d);
}

double type_k_mv(double hot_c, double cold_c) {
  return type_k_emf_mv(hot_c) - type_k_emf_mv(cold_c);
}

}  // namespace sim
