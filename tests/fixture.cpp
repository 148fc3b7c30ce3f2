// The test fixture's helpers.
#include "fixture.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>

#include "host/flash.h"

namespace zebtest {

std::string frame(double code, double arg, unsigned char pad0, unsigned char pad1) {
  std::string s = "ST";
  char b[8];
  memcpy(b, &code, 8);
  s.append(b, 8);
  memcpy(b, &arg, 8);
  s.append(b, 8);
  s += (char)pad0;
  s += (char)pad1;
  return s;
}

double double_at(const std::string &s, size_t at) {
  double d = 0;
  if (at + 8 <= s.size()) memcpy(&d, s.data() + at, 8);
  return d;
}

void Firmware::SetUp() {
  sim::Board &b = sim::board();
  b = sim::Board();
  b.link = &link;
  b.front_end = &front_end;
  sim::flash().reset();
  b.trace_on = true;
  char tmpl[] = "/tmp/zeb-flash-XXXXXX";
  char *dir = mkdtemp(tmpl);
  ASSERT_NE(dir, nullptr);
  flash_dir = dir;
  b.flash_dir = flash_dir;
  boot();
}

void Firmware::TearDown() {
  sim::board() = sim::Board();
  sim::flash().reset();
  std::error_code ec;
  std::filesystem::remove_all(flash_dir, ec);
}

void Firmware::boot(bool keep_output) {
  sim::boot();
  if (!keep_output) link.take();
}

void Firmware::send(const std::string &bytes) { link.arrive(bytes, now()); }

void Firmware::run_passes(int n) {
  for (int i = 0; i < n; i++) sim::run_pass();
}

void Firmware::run_for_ms(uint64_t ms) {
  uint64_t end = now() + ms * 1000;
  while (now() < end) sim::run_pass();
}

}  // namespace zebtest
