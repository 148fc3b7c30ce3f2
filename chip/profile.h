// An opt-in profile of chosen firmware functions: per call, the core cycles spent inside it and
// the cycles left when the waits called from it are taken out. Cycles are the instructions the
// emulator counts; the clock's jumps over busy waits are not cycles.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace chip {

// A function of the image: its plain name and entry address (the Thumb bit cleared).
using Function = std::pair<std::string, uint32_t>;

// The plain name of a C++ symbol for the simple forms the firmware has: _Z3foov is foo,
// _ZN2ns3fooEv is ns::foo, _ZL3foov (internal linkage) is foo. Anything else stays as it is.
std::string plain_name(const std::string &symbol);

class Profiler {
 public:
  // functions: the image's; names and waits: the ones to follow.
  Profiler(const std::vector<Function> &functions, const std::vector<std::string> &names,
           const std::vector<std::string> &waits);
  // The core is about to run the block at pc, with cycles counted before it.
  void before(uint32_t pc, uint32_t sp, uint32_t lr, uint64_t cycles);
  // A reboot abandons the calls that were open.
  void restart() { stack_.clear(); }
  std::string report(const std::vector<std::string> &head) const;

  static const std::vector<std::string> kDefaultFunctions, kDefaultWaits;

 private:
  struct Record {
    std::string name;
    bool wait;
    std::vector<double> all, own;
  };
  struct Frame {
    Record *rec;
    uint32_t ret, sp;
    uint64_t start, waited;
  };
  std::vector<Record> records_;
  std::map<uint32_t, size_t> entries_;  // entry address -> record
  std::vector<Frame> stack_;
  std::vector<std::string> missing_;
  void close(const Frame &f, Frame *caller, uint64_t cycles);
};

}  // namespace chip
