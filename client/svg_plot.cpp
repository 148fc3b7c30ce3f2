// Draws a run's rows as two SVG panels with axes, ticks, labels and a legend.
#include "client/svg_plot.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace zeb {

namespace {

const double kWidth = 900, kPanelH = 380;
const double kLeft = 75, kRight = 25, kTop = 45, kBottom = 55;
// More points than this per line are thinned out; a browser need not draw every poll.
const size_t kMaxPoints = 3000;

struct Range {
  double lo = INFINITY, hi = -INFINITY;
  void add(double v) {
    if (!isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // A range worth drawing: something when empty, some width when flat.
  void settle() {
    if (lo > hi) lo = 0, hi = 1;
    if (hi - lo < 1e-9) lo -= 0.5, hi += 0.5;
  }
};

double nice_step(double span) {
  double raw = span / 6;
  double mag = pow(10, floor(log10(raw)));
  double f = raw / mag;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * mag;
}

std::string fmt(const char *f, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

struct Series {
  std::string name;
  const char *color;
  std::vector<std::pair<double, double>> pts;
};

class Panel {
 public:
  Panel(double y0, Range x, Range y) : y0_(y0), x_(x), y_(y) {
    double xs = nice_step(x_.hi - x_.lo), ys = nice_step(y_.hi - y_.lo);
    x_.lo = floor(x_.lo / xs) * xs, x_.hi = ceil(x_.hi / xs) * xs;
    y_.lo = floor(y_.lo / ys) * ys, y_.hi = ceil(y_.hi / ys) * ys;
    xstep_ = xs, ystep_ = ys;
  }
  double px(double x) const {
    return kLeft + (x - x_.lo) / (x_.hi - x_.lo) * (kWidth - kLeft - kRight);
  }
  double py(double y) const {
    return y0_ + kPanelH - kBottom - (y - y_.lo) / (y_.hi - y_.lo) * (kPanelH - kTop - kBottom);
  }
  std::string axes(const std::string &title, const std::string &xl, const std::string &yl) const;
  std::string line(const Series &s) const;
  std::string legend(const std::vector<Series> &ss) const;
  // A mark with its label; the label goes below the labels already placed that it would cover.
  std::string mark(const PlotMark &m, std::vector<std::pair<double, double>> &placed) const;

 private:
  double y0_;
  Range x_, y_;
  double xstep_, ystep_;
};

std::string Panel::axes(const std::string &title, const std::string &xl,
                        const std::string &yl) const {
  std::string s;
  double l = kLeft, r = kWidth - kRight, t = y0_ + kTop, b = y0_ + kPanelH - kBottom;
  s += "<text x='" + fmt("%.1f", (l + r) / 2) + "' y='" + fmt("%.1f", y0_ + 25) +
       "' text-anchor='middle' font-size='16' font-weight='bold'>" + escape(title) + "</text>\n";
  for (double v = x_.lo; v <= x_.hi + xstep_ / 2; v += xstep_) {
    std::string x = fmt("%.1f", px(v));
    s += "<line x1='" + x + "' y1='" + fmt("%.1f", t) + "' x2='" + x + "' y2='" +
         fmt("%.1f", b + 5) + "' stroke='#ddd'/>\n";
    s += "<text x='" + x + "' y='" + fmt("%.1f", b + 20) + "' text-anchor='middle'>" +
         fmt("%g", fabs(v) < xstep_ / 1e6 ? 0.0 : v) + "</text>\n";
  }
  for (double v = y_.lo; v <= y_.hi + ystep_ / 2; v += ystep_) {
    std::string y = fmt("%.1f", py(v));
    s += "<line x1='" + fmt("%.1f", l - 5) + "' y1='" + y + "' x2='" + fmt("%.1f", r) + "' y2='" +
         y + "' stroke='#ddd'/>\n";
    s += "<text x='" + fmt("%.1f", l - 8) + "' y='" + y + "' dy='4' text-anchor='end'>" +
         fmt("%g", fabs(v) < ystep_ / 1e6 ? 0.0 : v) + "</text>\n";
  }
  s += "<rect x='" + fmt("%.1f", l) + "' y='" + fmt("%.1f", t) + "' width='" + fmt("%.1f", r - l) +
       "' height='" + fmt("%.1f", b - t) + "' fill='none' stroke='black'/>\n";
  s += "<text x='" + fmt("%.1f", (l + r) / 2) + "' y='" + fmt("%.1f", b + 42) +
       "' text-anchor='middle'>" + escape(xl) + "</text>\n";
  double yc = (t + b) / 2;
  s += "<text x='20' y='" + fmt("%.1f", yc) + "' text-anchor='middle' transform='rotate(-90 20 " +
       fmt("%.1f", yc) + ")'>" + escape(yl) + "</text>\n";
  return s;
}

std::string Panel::line(const Series &ser) const {
  if (ser.pts.empty()) return "";
  size_t step = ser.pts.size() / kMaxPoints + 1;
  std::string s =
      "<polyline fill='none' stroke-width='1.5' stroke='" + std::string(ser.color) + "' points='";
  for (size_t i = 0; i < ser.pts.size(); i += step)
    s += fmt("%.1f", px(ser.pts[i].first)) + "," + fmt("%.1f", py(ser.pts[i].second)) + " ";
  return s + "'/>\n";
}

std::string Panel::legend(const std::vector<Series> &ss) const {
  std::string s;
  double x = kLeft + 12, y = y0_ + kTop + 18;
  for (const Series &e : ss) {
    s += "<line x1='" + fmt("%.1f", x) + "' y1='" + fmt("%.1f", y - 4) + "' x2='" +
         fmt("%.1f", x + 24) + "' y2='" + fmt("%.1f", y - 4) + "' stroke='" + e.color +
         "' stroke-width='3'/>\n";
    s += "<text x='" + fmt("%.1f", x + 30) + "' y='" + fmt("%.1f", y) + "'>" + escape(e.name) +
         "</text>\n";
    y += 18;
  }
  return s;
}

std::string Panel::mark(const PlotMark &m, std::vector<std::pair<double, double>> &placed) const {
  if (!isfinite(m.T1) || !isfinite(m.dT)) return "";
  std::string x = fmt("%.1f", px(m.T1)), y = fmt("%.1f", py(m.dT));
  std::string s;
  if (m.onset) {
    s += "<line x1='" + x + "' y1='" + fmt("%.1f", y0_ + kTop) + "' x2='" + x + "' y2='" +
         fmt("%.1f", y0_ + kPanelH - kBottom) + "' stroke='#ff7f0e' stroke-dasharray='4 3'/>\n";
    s += "<circle cx='" + x + "' cy='" + y + "' r='4' fill='none' stroke='#ff7f0e' " +
         "stroke-width='2'/>\n";
  } else {
    s += "<circle cx='" + x + "' cy='" + y + "' r='4' fill='#ff7f0e'/>\n";
  }
  // Labels are about 7 px a character and 14 px high: one that would overlap a label already
  // placed moves down a line until it is clear.
  double lx = px(m.T1) + 6, ly = py(m.dT) + (m.onset ? -6 : 14);
  double w = 7.0 * m.label.size();
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto &p : placed)
      if (lx < p.first + w && p.first < lx + w && std::fabs(ly - p.second) < 14) {
        ly = p.second + 14;
        moved = true;
      }
  }
  placed.push_back({lx, ly});
  s += "<text x='" + fmt("%.1f", lx) + "' y='" + fmt("%.1f", ly) + "' fill='#ff7f0e'>" +
       escape(m.label) + "</text>\n";
  return s;
}

}  // namespace

std::string svg_plot(const std::vector<Row> &rows, const std::string &title) {
  return svg_plot(rows, title, {});
}

std::string svg_plot(const std::vector<Row> &rows, const std::string &title,
                     const std::vector<PlotMark> &marks) {
  // Long runs read better in minutes.
  bool minutes = !rows.empty() && rows.back().t_s > 600;
  double tdiv = minutes ? 60.0 : 1.0;
  std::vector<Series> temps = {
      {"T1", "#1f77b4", {}}, {"T2", "#d62728", {}}, {"set-point", "#2ca02c", {}}};
  std::vector<Series> dts = {{"dT", "#9467bd", {}}};
  Range t, temp, t1, dt;
  for (const Row &r : rows) {
    double x = r.t_s / tdiv;
    const double ys[] = {r.T1, r.T2, r.setpoint};
    for (int i = 0; i < 3; ++i) {
      if (!isfinite(ys[i]) || !isfinite(x)) continue;
      temps[i].pts.push_back({x, ys[i]});
      t.add(x);
      temp.add(ys[i]);
    }
    if (isfinite(r.T1) && isfinite(r.dT)) {
      dts[0].pts.push_back({r.T1, r.dT});
      t1.add(r.T1);
      dt.add(r.dT);
    }
  }
  t.settle(), temp.settle(), t1.settle(), dt.settle();
  std::string s =
      "<?xml version='1.0' encoding='UTF-8'?>\n<svg xmlns='http://www.w3.org/2000/svg' "
      "width='" +
      fmt("%.0f", kWidth) + "' height='" + fmt("%.0f", 2 * kPanelH) +
      "' font-family='sans-serif' font-size='12'>\n"
      "<rect width='100%' height='100%' fill='white'/>\n";
  Panel top(0, t, temp);
  s += top.axes(title, minutes ? "time (min)" : "time (s)", "temperature (\u00b0C)");
  for (const Series &e : temps) s += top.line(e);
  s += top.legend(temps);
  Panel bottom(kPanelH, t1, dt);
  s += bottom.axes("dT against T1", "T1 (\u00b0C)", "dT (K)");
  s += bottom.line(dts[0]);
  s += bottom.legend(dts);
  std::vector<std::pair<double, double>> placed;
  for (const PlotMark &m : marks) s += bottom.mark(m, placed);
  return s + "</svg>\n";
}

std::string svg_overlay(const std::vector<OverlayRun> &runs, const std::string &title) {
  static const char *const colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                       "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
  std::vector<Series> ss;
  Range t1, dt;
  for (size_t k = 0; k < runs.size(); ++k) {
    Series e{runs[k].name, colors[k % (sizeof colors / sizeof colors[0])], {}};
    for (const Row &r : runs[k].rows)
      if (isfinite(r.T1) && isfinite(r.dT)) {
        e.pts.push_back({r.T1, r.dT});
        t1.add(r.T1);
        dt.add(r.dT);
      }
    ss.push_back(e);
  }
  t1.settle(), dt.settle();
  std::string s =
      "<?xml version='1.0' encoding='UTF-8'?>\n<svg xmlns='http://www.w3.org/2000/svg' "
      "width='" +
      fmt("%.0f", kWidth) + "' height='" + fmt("%.0f", kPanelH) +
      "' font-family='sans-serif' font-size='12'>\n"
      "<rect width='100%' height='100%' fill='white'/>\n";
  Panel p(0, t1, dt);
  s += p.axes(title, "T1 (\u00b0C)", "dT (K)");
  for (const Series &e : ss) s += p.line(e);
  s += p.legend(ss);
  return s + "</svg>\n";
}

}  // namespace zeb
