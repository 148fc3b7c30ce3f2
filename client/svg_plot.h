// The plot of a run as a self-contained SVG: temperatures and set-point against time, and dT
// against T1.
#pragma once

#include <string>
#include <vector>

#include "client/record.h"

namespace zeb {

std::string svg_plot(const std::vector<Row> &rows, const std::string &title);

// A point marked on the dT-against-T1 panel: a transition's onset or its peak.
struct PlotMark {
  double T1, dT;
  bool onset;  // drawn as an open circle with a dashed line down the panel; a peak as a dot
  std::string label;
};
std::string svg_plot(const std::vector<Row> &rows, const std::string &title,
                     const std::vector<PlotMark> &marks);

// Several runs' dT against T1 in one panel, each in its own colour, named in the legend.
struct OverlayRun {
  std::string name;
  std::vector<Row> rows;
};
std::string svg_overlay(const std::vector<OverlayRun> &runs, const std::string &title);

}  // namespace zeb
