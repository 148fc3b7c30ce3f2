// The parts of the Python module zeb that live in files of their own.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "client/record.h"

namespace zebpy {

// A run's rows as columns: name to list of values (t_s, T1, T2, dT, setpoint, heater, code,
// running, power).
pybind11::dict columns(const std::vector<zeb::Row> &rows);

// zeb.Archive: the lab's archive of runs, read from a script. error is ZebError.
void bind_archive(pybind11::module_ &m, pybind11::object error);

}  // namespace zebpy
