// The type K thermocouple as physics has it: the EMF of the ITS-90 reference function, not the
// firmware's conversion, so that the simulated board shows the conversion's real error.
#pragma once

namespace sim {

// The thermoelectric EMF in mV of a type K thermocouple whose measuring junction is at t_c (°C)
// and whose reference junction is at 0 °C. Valid from -270 to 1372 °C; beyond, the polynomial of
// the nearer range carries on (a furnace that runs away still gives a defined signal).
double type_k_emf_mv(double t_c);

// What the wires of a type K thermocouple deliver at terminals held at cold_c with the junction
// at hot_c: EMF(hot) - EMF(cold).
double type_k_mv(double hot_c, double cold_c);

}  // namespace sim
