// The profile's bookkeeping: a stack of open calls, closed when the core comes back to the return
// address with the stack pointer where it was.
#include "profile.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace chip {

const std::vector<std::string> Profiler::kDefaultFunctions = {
    "setup",     "loop",    "time_onestep",  "onestep",
    "main_step", "get_ads", "send_data_USB", "board_background"};
const std::vector<std::string> Profiler::kDefaultWaits = {"busy_wait_until", "sleep_us", "sleep_ms",
                                                          "delay"};

std::string plain_name(const std::string &sym) {
  if (sym.compare(0, 2, "_Z") != 0) return sym;
  size_t at = 2;
  if (at < sym.size() && sym[at] == 'L') at++;
  bool nested = at < sym.size() && sym[at] == 'N';
  if (nested) at++;
  if (at < sym.size() && sym[at] == 'K') at++;
  std::string out;
  while (at < sym.size() && sym[at] >= '0' && sym[at] <= '9') {
    // The length as the name gives it, read no further than the name could hold: a run of digits
    // from an image may be longer than any integer.
    size_t len = 0;
    for (; at < sym.size() && sym[at] >= '0' && sym[at] <= '9'; at++)
      if (len <= sym.size()) len = len * 10 + (size_t)(sym[at] - '0');
    if (len > sym.size() - at) return sym;
    out += (out.empty() ? "" : "::") + sym.substr(at, len);
    at += len;
    if (!nested) break;
  }
  return out.empty() ? sym : out;
}

Profiler::Profiler(const std::vector<Function> &functions, const std::vector<std::string> &names,
                   const std::vector<std::string> &waits) {
  records_.reserve(names.size() + waits.size());
  for (int wait = 0; wait < 2; wait++) {
    for (const std::string &name : wait ? waits : names) {
      bool found = false;
      for (const Function &f : functions) {
        if (f.first != name) continue;
        found = true;
        if (entries_.count(f.second)) continue;
        records_.push_back({name, wait == 1, {}, {}});
        entries_[f.second] = records_.size() - 1;
      }
      if (!found) missing_.push_back(name);
    }
  }
}

void Profiler::before(uint32_t pc, uint32_t sp, uint32_t lr, uint64_t cycles) {
  while (!stack_.empty()) {
    Frame top = stack_.back();
    if (pc != top.ret || sp < top.sp) break;
    stack_.pop_back();
    close(top, stack_.empty() ? nullptr : &stack_.back(), cycles);
  }
  auto e = entries_.find(pc);
  if (e == entries_.end()) return;
  stack_.push_back({&records_[e->second], lr & ~1u, sp, cycles, 0});
}

// The caller learns of waits as they end, counted once at the outermost wait; cycles inside a
// wait are the wait's, so a call made from a wait passes nothing up.
void Profiler::close(const Frame &f, Frame *caller, uint64_t cycles) {
  double all = (double)(cycles - f.start);
  f.rec->all.push_back(all);
  if (!f.rec->wait) f.rec->own.push_back(all - (double)f.waited);
  if (!caller || caller->rec->wait) return;
  caller->waited += f.rec->wait ? (uint64_t)all : f.waited;
}

std::string Profiler::report(const std::vector<std::string> &head) const {
  std::string out;
  for (const std::string &h : head) out += "# " + h + "\n";
  if (!missing_.empty()) {
    out += "# not in the image:";
    for (const std::string &m : missing_) out += " " + m;
    out += "\n";
  }
  char line[256];
  snprintf(line, sizeof line, "%-20s %8s %10s %10s %10s %10s %10s %10s %14s %14s\n", "function",
           "calls", "min", "median", "max", "own_min", "own_median", "own_max", "total",
           "own_total");
  out += line;
  auto stats = [](std::vector<double> v, double s[4]) {
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    s[0] = v.front();
    s[1] = v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    s[2] = v.back();
    s[3] = 0;
    for (double x : v) s[3] += x;
  };
  for (const Record &r : records_) {
    if (r.all.empty()) {
      snprintf(line, sizeof line, "%-20s %8d %10s %10s %10s %10s %10s %10s %14s %14s\n",
               r.name.c_str(), 0, "-", "-", "-", "-", "-", "-", "-", "-");
      out += line;
      continue;
    }
    double a[4] = {0, 0, 0, 0}, o[4] = {0, 0, 0, 0};
    stats(r.all, a);
    if (!r.wait) stats(r.own, o);
    auto cell = [&](double v, bool show) {
      return show ? std::to_string((long long)(v + 0.5)) : std::string("-");
    };
    snprintf(line, sizeof line, "%-20s %8zu %10s %10s %10s %10s %10s %10s %14s %14s\n",
             r.name.c_str(), r.all.size(), cell(a[0], true).c_str(), cell(a[1], true).c_str(),
             cell(a[2], true).c_str(), cell(o[0], !r.wait).c_str(), cell(o[1], !r.wait).c_str(),
             cell(o[2], !r.wait).c_str(), cell(a[3], true).c_str(), cell(o[3], !r.wait).c_str());
    out += line;
  }
  return out;
}

}  // namespace chip
