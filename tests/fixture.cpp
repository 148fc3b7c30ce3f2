// The test fixture's helpers.
#include "fixture.h"

#include <string.h>

#include "client/protocol.h"

namespace zebtest {

std::string frame(double code, double arg, unsigned char pad0, unsigned char pad1) {
  std::string s = zeb::encode_frame(code, arg);
  s[zeb::kFrameSize - 2] = (char)pad0;
  s[zeb::kFrameSize - 1] = (char)pad1;
  return s;
}

double double_at(const std::string &s, size_t at) {
  double d = 0;
  if (at + 8 <= s.size()) memcpy(&d, s.data() + at, 8);
  return d;
}

sim::RigOptions traced_rig() {
  sim::RigOptions o;
  o.trace = true;
  o.private_flash = true;
  return o;
}

void Firmware::SetUp() {
  ASSERT_FALSE(flash_dir.empty()) << "no temporary flash directory";
  boot();
}

void Firmware::TearDown() { rig.unwire(); }

void Firmware::boot(bool keep_output) {
  rig.boot();
  if (!keep_output) link.take();
}

void Firmware::send(const std::string &bytes) { link.arrive(bytes, now()); }

void Firmware::run_passes(int n) {
  for (int i = 0; i < n; i++) rig.pass();
}

void Firmware::run_for_ms(uint64_t ms) { rig.run_for_us(ms * 1000); }

}  // namespace zebtest
