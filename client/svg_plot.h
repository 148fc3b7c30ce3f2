// The plot of a run as a self-contained SVG: temperatures and set-point against time, and dT
// against T1.
#pragma once

#include <string>
#include <vector>

#include "client/record.h"

namespace zeb {

std::string svg_plot(const std::vector<Row> &rows, const std::string &title);

}  // namespace zeb
