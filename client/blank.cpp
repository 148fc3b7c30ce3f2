// Blank-run subtraction, matched on the program's segments and set-point.
#include "client/blank.h"

#include <algorithm>
#include <cmath>

#include "src/protocol_defines.h"

namespace zeb {

namespace {

struct Segment {
  int code = 0, direction = 0;
  size_t a = 0, b = 0;  // first and last row
};

// The program's segments as the rows show them: a new one where the segment code changes, where
// a ramp turns, or where the clock goes back.
std::vector<Segment> segments(const std::vector<Row> &rows) {
  std::vector<Segment> out;
  int dir = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row &r = rows[i];
    int d = 0;
    if (i > 0 && r.code == CMD_TO && rows[i - 1].code == CMD_TO) {
      double dsp = r.setpoint - rows[i - 1].setpoint;
      d = dsp > 0 ? 1 : dsp < 0 ? -1 : 0;
    }
    bool same = i > 0 && r.code == out.back().code && !(r.t_s < rows[i - 1].t_s) &&
                (d == 0 || dir == 0 || d == dir);
    if (!same) {
      out.push_back({r.code, 0, i, i});
      dir = 0;
    }
    if (d != 0) dir = d;
    out.back().direction = dir;
    out.back().b = i;
  }
  return out;
}

// y of the blank's rows a..b at x, where x(row) rises or falls monotonically over them; the end
// values beyond them.
template <class X>
double interpolate(const std::vector<Row> &rows, size_t a, size_t b, double x, X xof) {
  if (a == b) return rows[a].dT;
  bool rising = xof(rows[b]) >= xof(rows[a]);
  auto before = [&](size_t i) { return rising ? xof(rows[i]) < x : xof(rows[i]) > x; };
  if (!before(a)) return rows[a].dT;
  if (before(b)) return rows[b].dT;
  size_t lo = a, hi = b;  // before(lo), !before(hi)
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    (before(mid) ? lo : hi) = mid;
  }
  double x0 = xof(rows[lo]), x1 = xof(rows[hi]);
  if (x1 == x0) return rows[hi].dT;
  return rows[lo].dT + (rows[hi].dT - rows[lo].dT) * (x - x0) / (x1 - x0);
}

}  // namespace

bool subtract_blank(const std::vector<Row> &run, const std::vector<Row> &blank,
                    std::vector<Row> &out, size_t &unmatched, std::string &err) {
  out.clear();
  unmatched = 0;
  std::vector<Segment> rs = segments(run), bs = segments(blank);
  if (bs.empty()) {
    err = "the blank run has no rows";
    return false;
  }
  for (size_t k = 0; k < rs.size() && k < bs.size(); ++k)
    if (rs[k].code != bs[k].code || rs[k].direction != bs[k].direction) {
      err = "the blank run does not follow the run's program: segment " + std::to_string(k + 1) +
            " is code " + std::to_string(bs[k].code) + " in the blank and " +
            std::to_string(rs[k].code) + " in the run";
      return false;
    }
  for (size_t k = 0; k < rs.size(); ++k) {
    if (k >= bs.size()) {
      unmatched += rs[k].b - rs[k].a + 1;
      continue;
    }
    const Segment &r = rs[k], &b = bs[k];
    for (size_t i = r.a; i <= r.b; ++i) {
      Row row = run[i];
      double d;
      if (r.code == CMD_TO && r.direction != 0) {
        d = interpolate(blank, b.a, b.b, row.setpoint, [](const Row &x) { return x.setpoint; });
      } else {
        double since = row.t_s - run[r.a].t_s;
        double t0 = blank[b.a].t_s;
        d = interpolate(blank, b.a, b.b, t0 + since, [](const Row &x) { return x.t_s; });
      }
      row.dT -= d;
      out.push_back(row);
    }
  }
  return true;
}

}  // namespace zeb
